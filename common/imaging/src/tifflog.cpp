/*
 * Opens TIFF files with libtiff's messages routed per handle: errors are only counted in the
 * caller's TiffErrorLog and warnings are dropped.
 */
#include "imaging/tifflog.h"

namespace imaging {

namespace {

int countError(TIFF*, void* user, const char*, const char*, va_list)
{
    ++static_cast<TiffErrorLog*>(user)->errors;
    // A nonzero return keeps libtiff from passing the message on to the global handler.
    return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

TIFFOpenOptions* tiffLogOptions(TiffErrorLog& log, tmsize_t maxSingleAlloc)
{
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    if (!o)
        return nullptr;
    if (maxSingleAlloc > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(o, maxSingleAlloc);
    // The opened handle keeps this pointer, so log must outlive it.
    TIFFOpenOptionsSetErrorHandlerExtR(o, countError, &log);
    TIFFOpenOptionsSetWarningHandlerExtR(o, dropWarning, nullptr);
    return o;
}

TIFF* openTiff(const std::string& path, const char* mode, TiffErrorLog& log, tmsize_t maxSingleAlloc)
{
    TIFFOpenOptions* o = tiffLogOptions(log, maxSingleAlloc);
    if (!o)
        return nullptr;
    TIFF* t = TIFFOpenExt(path.c_str(), mode, o);
    TIFFOpenOptionsFree(o);
    return t;
}

} // namespace imaging
