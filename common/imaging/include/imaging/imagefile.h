// Page image files: readers for BMP (uncompressed, RLE8), GIF, TIFF
// (uncompressed, PackBits, LZW, CCITT MH/G3/G4, either byte order, one image)
// and baseline JPEG; writers for TIFF, BMP, GIF and JPEG. The codec is chosen
// by the last three characters of the path, without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/image.h"

namespace imaging {

enum class FileKind { Unknown, Bmp, Gif, Tif, Jpg };
FileKind fileKindOf(const std::string& path);

// Reads a page file (a system or Linux path). 0 on success; otherwise
// non-zero and the reader's message in *message (never shown).
int readImageFile(const std::string& path, Image& img, std::string* message = nullptr);
// Reads from memory with the codec of the given kind (for tests and fuzzing).
int readImageMemory(FileKind kind, const uint8_t* data, size_t size, Image& img,
                    std::string* message = nullptr);

// Writes an image. 0 on success. A file that cannot be created is skipped
// without a message; a writer failure after the file was opened shows the
// writer's message (no caption) and removes the partial file.
int writeImageFile(const std::string& path, const Image& img, int compression = kCompNone,
                   std::string* message = nullptr);

} // namespace imaging
