// libtiff reports a damaged file through its error handler, often while the
// call that met the damage still succeeds. A file opened here counts its
// errors in a log of its own (no process-wide handler is involved) and drops
// its warnings; a reader fails once the count is not 0.
#pragma once

#include <string>

#include <tiffio.h>

namespace imaging {

struct TiffErrorLog {
    int errors = 0;
};

// TIFFOpen with the errors of this file counted in log, which must outlive
// the file. maxSingleAlloc 0 keeps libtiff's limit.
TIFF* openTiff(const std::string& path, const char* mode, TiffErrorLog& log, tmsize_t maxSingleAlloc = 0);

// Open options that count errors in log and drop warnings; free with
// TIFFOpenOptionsFree. nullptr when out of memory.
TIFFOpenOptions* tiffLogOptions(TiffErrorLog& log, tmsize_t maxSingleAlloc = 0);

} // namespace imaging
