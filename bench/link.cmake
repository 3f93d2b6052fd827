# Device exchanges of both sessions against the in-process simulator, beside a bare UDP
# ping-pong with the same datagram sizes (the wire's limit on this machine).
zantor_bench(link_bench SOURCES LinkBench.cpp PingPong.cpp LIBS zantor_link zantor_devsim zantor_platform zantor_test_support)
