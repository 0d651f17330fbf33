// Text and file helpers of the page writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Writes the image in the options' format as `base` + extension and the
// JSON that truth(image file name) gives as `base` + ".json"; returns the
// image path.
std::string writeImageWithTruth(const std::string& base, const Image& image, const PageOptions& o,
                                const std::function<std::string(const std::string&)>& truth);
// A corpus manifest entry: the image and truth files of `name`, `fields`
// (", \"key\": value" pairs) and the options.
std::string manifestEntry(const std::string& name, const PageOptions& o, const std::string& fields);

// Writes `count` pages into `folder` (created if missing) on two workers and
// then "manifest.json" (its "form" given unless empty): page(i, name,
// &entry) writes page i as `name` ("<prefix>_0001"...), returns its image
// path and gives its manifest entry.
std::vector<std::string> writeCorpusPages(const std::string& folder, int count, uint64_t baseSeed, const std::string& form,
                                          const char* prefix,
                                          const std::function<std::string(int, const std::string&, std::string*)>& page);

}  // namespace invoicegen::detail
