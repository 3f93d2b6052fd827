# HD flash access: pages programmed and read per second through the session against the
# in-process simulator, beside a bare UDP ping-pong with the same datagram sizes.
zantor_bench(hdflash_bench SOURCES HdFlashBench.cpp LIBS zantor_link zantor_hd_memory zantor_devsim zantor_test_support)
