// Text and file helpers of the page writers.
#pragma once

#include <cstddef>
#include <string>

#include "invoicegen/invoicegen.h"

namespace invoicegen::detail {

// A JSON string literal.
std::string quote(const std::string& s);
// "[left,top,right,bottom]".
std::string rectJson(const Rect& r);
// The page options as one JSON object.
std::string optionsJson(const PageOptions& o);
// Creates a folder and its parents.
void makeDirs(const std::string& path);
// Writes a whole file; throws GenError on failure.
void writeFile(const std::string& path, const void* data, size_t n);

}  // namespace invoicegen::detail
