# Newer generation's pipelines on the host alone: 1080p AVI to raw file and a 1080p TGA
# folder to planes, frames per second on the calling thread.
zantor_bench(pipeline_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PipelineBench.cpp
             LIBS zantor_plus_pipeline zantor_media zantor_devsim zantor_link zantor_test_support)
