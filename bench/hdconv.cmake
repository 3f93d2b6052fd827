# HD frame conversion: one 1080p frame to the 73 coded pages of a chip.
zantor_bench(hdconv_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/HdConversionBench.cpp LIBS zantor_hd_clipstore)
