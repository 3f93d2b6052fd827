# Newer generation's frame writer: frames per second into the in-process simulator,
# beside a bare UDP ping-pong of the same requests (the wire's limit on this machine).
zantor_bench(plusflash_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlusFlashBench.cpp ${CMAKE_CURRENT_LIST_DIR}/PingPong.cpp
             LIBS zantor_plus_flash zantor_devsim zantor_test_support)
