#include <gtest/gtest.h>

#include "preprocess.h"
