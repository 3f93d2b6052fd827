# Page programs of both generations over lossy links against a clean one, in one run.
zantor_bench(loss_bench SOURCES LossBench.cpp LIBS zantor_link zantor_plus_flash zantor_hd_memory zantor_devsim zantor_platform zantor_test_support)
