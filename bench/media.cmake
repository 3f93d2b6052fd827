# Sequential reading through MediaController beside the ffmpeg tool on the same clip.
zantor_bench(media_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaBench.cpp LIBS zantor_media)
