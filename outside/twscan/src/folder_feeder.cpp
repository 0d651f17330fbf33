/*
 * Feeds image files from a folder as if they were sheets in a feeder. listFolder fills st.files
 * once per folder, readFolderPage takes the file at st.next and moves on, and folderHasPaper
 * compares position and count. List and position live in State, so they last from one call to the
 * next.
 */
#include "folder_feeder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "imaging/imagefile.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace twscan {

namespace {

void listFolder(State& st, const std::string& source)
{
    std::string folder = plat::resolvePath(source.substr(7));
    // The same folder keeps its list and position; listing again would restart the batch at its
    // first page.
    if (st.folderListed && st.folder == folder)
        return;
    st.files.clear();
    st.next = 0;
    st.folder = folder;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (!e.is_regular_file(ec))
            continue;
        std::string name = e.path().string();
        if (imaging::fileKindOf(name) != imaging::FileKind::Unknown)
            st.files.push_back(name);
    }
    std::sort(st.files.begin(), st.files.end());
    st.folderListed = true;
}


} // namespace

bool readFolderPage(State& st, const std::string& source, imaging::Image& img)
{
    listFolder(st, source);
    if (st.next >= st.files.size())
        st.next = 0;  // the folder was emptied before: a new batch starts over
    if (st.files.empty()) {
        std::error_code ec;
        g_lastError = fs::is_directory(st.folder, ec) ? kScanNoDocs : kScanNoSource;
        return false;
    }
    // The position moves on before the read, so an unreadable file does not hold up the ones
    // behind it.
    std::string file = st.files[st.next++];
    if (imaging::readImageFile(file, img) != 0) {
        g_lastError = kScanFailed;
        return false;
    }
    return true;
}

bool folderHasPaper(State& st, const std::string& source)
{
    listFolder(st, source);
    return st.next < st.files.size();
}

} // namespace twscan
