#include "plus_pipeline/TgaReader.h"

#include <gtest/gtest.h>
