// One entry of the initial-value tables: the experiment input file's record.
#pragma once

#include "runtime/base/input_file.hpp"
