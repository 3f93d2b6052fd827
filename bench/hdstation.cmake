# HD station: writing a 1080p Clip 1 medium from an AVI and reading a clip back, against the
# in-process simulator, beside the bare wire bound of the same requests.
zantor_bench(hdstation_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/HdStationBench.cpp
             LIBS zantor_hd_station zantor_devsim zantor_test_support)
