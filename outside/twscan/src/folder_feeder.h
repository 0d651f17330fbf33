// The folder feeder: pages taken in name order from a folder, paper while
// files remain. Worker thread only.
#pragma once

#include <string>

#include "imaging/image.h"
#include "wrapper.h"

namespace twscan {

// Reads the next page of the folder source ("folder:<path>") into img; on
// failure g_lastError says why.
bool readFolderPage(State& st, const std::string& source, imaging::Image& img);
// Whether a page of the folder source remains.
bool folderHasPaper(State& st, const std::string& source);

} // namespace twscan
