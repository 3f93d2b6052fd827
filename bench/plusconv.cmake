# Newer generation's frame conversion: one 1080p frame into the planes of a clip (half
# width, coded) and of a logo (full width, uncoded) on one core.
zantor_bench(plusconv_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlusConversionBench.cpp
             LIBS zantor_plus_pipeline zantor_test_support)
