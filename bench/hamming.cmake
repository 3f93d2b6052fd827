# Page code: table-driven codec against the bit-by-bit reference.
zantor_bench(hamming_bench SOURCES HammingBench.cpp LIBS zantor_codec zantor_test_support)
