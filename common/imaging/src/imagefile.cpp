#include "imaging/imagefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "codec.h"
#include "platform/message.h"
#include "platform/paths.h"

namespace imaging {

using namespace detail;

namespace {

// A whole file's bytes, in page memory (it may hold a colour page).
struct FileBytes {
    uint8_t* data = nullptr;
    size_t size = 0, capacity = 0;
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { freePageBytes(data, capacity); }
};

// The buffer is not zeroed first: every byte of it is read into.
bool readWholeFile(const std::string& file, FileBytes& out)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
    if (std::fseek(f, 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return false;
    out.size = static_cast<size_t>(size);
    out.capacity = std::max<size_t>(out.size, 1);
    out.data = static_cast<uint8_t*>(allocatePageBytes(out.capacity));
    return out.size == 0 || std::fread(out.data, 1, out.size, f) == out.size;
}

} // namespace

FileKind fileKindOf(const std::string& path)
{
    if (path.size() < 3)
        return FileKind::Unknown;
    std::string ext = path.substr(path.size() - 3);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "bmp")
        return FileKind::Bmp;
    if (ext == "gif")
        return FileKind::Gif;
    if (ext == "tif")
        return FileKind::Tif;
    if (ext == "jpg")
        return FileKind::Jpg;
    return FileKind::Unknown;
}

int readImageMemory(FileKind kind, const uint8_t* data, size_t size, Image& img, std::string* message)
{
    img = Image{};
    int rc = 1;
    try {
        switch (kind) {
        case FileKind::Bmp: rc = readBmp(data, size, img, message); break;
        case FileKind::Gif: rc = readGif(data, size, img, message); break;
        case FileKind::Tif: rc = readTif(data, size, img, message); break;
        case FileKind::Jpg: rc = readJpeg(data, size, img, message); break;
        default: setMsg(message, "error data format ."); rc = 1; break;
        }
    } catch (const std::bad_alloc&) {
        setMsg(message, "error allocating memory .");
        rc = 1;
    }
    if (rc != 0)
        img = Image{};
    return rc;
}

int readImageFile(const std::string& path, Image& img, std::string* message)
{
    FileKind kind = fileKindOf(path);
    if (kind == FileKind::Unknown) {
        setMsg(message, "error data format .");
        return 1;
    }
    FileBytes data;
    try {
        if (!readWholeFile(plat::resolvePath(path), data)) {
            setMsg(message, "File reading not allowed .");
            return 1;
        }
    } catch (const std::bad_alloc&) {
        setMsg(message, "error allocating memory .");
        return 1;
    }
    return readImageMemory(kind, data.data, data.size, img, message);
}

int writeImageFile(const std::string& path, const Image& img, int compression, std::string* message)
{
    FileKind kind = fileKindOf(path);
    if (kind == FileKind::Unknown)
        return 1;
    std::string file = plat::resolvePath(path);
    // Rows go out in large writes, not one system call a row; the buffer
    // outlives the file.
    constexpr size_t kBufferBytes = size_t(1) << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    // A new file rather than the old one truncated: the pipeline rewrites its
    // working pages every page, and a file truncated to nothing and written
    // again has its data forced to disk with the next commit of the file
    // system (ext4's replace-via-truncate rule), which then every database
    // sync waits for. A file only unlinked and made afresh stays in memory.
    // Links and files that may not be written are left to the open below.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), W_OK) == 0)
        ::unlink(file.c_str());
    FILE* probe = std::fopen(file.c_str(), "wb");
    if (!probe)
        return 1;  // cannot be created: skipped without a message
    std::setvbuf(probe, buffer.get(), _IOFBF, kBufferBytes);
    std::string msg;
    int rc = 1;
    if (img.width <= 0 || img.height <= 0 || img.width > 0xffff || img.height > 0xffff) {
        msg = "image size not fit .";
    } else if (img.bpp != 1 && img.bpp != 8 && img.bpp != 24) {
        msg = "bits per pixel not fit .";
    } else if (img.pixels.size() < static_cast<size_t>(img.stride) * img.height) {
        msg = "memory size not fit .";
    } else {
        try {
            std::vector<uint8_t> bytes;
            if (kind == FileKind::Tif) {
                std::fclose(probe);
                probe = nullptr;
                rc = writeTif(file, img, compression, &msg);
            } else if (kind == FileKind::Bmp) {
                rc = writeBmp(probe, img) ? 0 : 1;
                if (rc)
                    msg = "write file error.";
            } else if (kind == FileKind::Gif) {
                rc = encodeGif(img, bytes, &msg);
            } else {
                unsigned char* buf = nullptr;
                unsigned long size = 0;
                rc = encodeJpeg(img, &buf, &size, &msg);
                if (rc == 0)
                    bytes.assign(buf, buf + size);
                std::free(buf);
            }
            if (rc == 0 && probe && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), probe) != bytes.size()) {
                rc = 1;
                msg = "write file error.";
            }
        } catch (const std::bad_alloc&) {
            rc = 1;
            msg = "error allocating memory .";
        }
    }
    if (probe && std::fclose(probe) != 0 && rc == 0) {
        rc = 1;
        msg = "write file error.";
    }
    if (rc != 0) {
        std::remove(file.c_str());
        setMsg(message, msg.c_str());
        plat::showMessage(msg);
    }
    return rc;
}

} // namespace imaging
