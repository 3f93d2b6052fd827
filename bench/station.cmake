# The Plus station's write end to end into the in-process simulator, beside a bare UDP
# ping-pong of the same requests, and the idle status update's cost.
zantor_bench(station_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/StationBench.cpp ${CMAKE_CURRENT_LIST_DIR}/PingPong.cpp
             LIBS zantor_plus_station zantor_devsim zantor_test_support)
