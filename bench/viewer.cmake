# HD clip viewer: frames decoded per second, and a 60-frame export beside the ffmpeg tool.
zantor_bench(viewer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerBench.cpp LIBS zantor_hd_viewer)
