// Open images of a filter library by the 32-bit handle kept in the
// descriptor. Used inside the filter libraries only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace twfilter {

template <typename Image> class HandleTable {
public:
    int32_t add(std::unique_ptr<Image> image) {
        std::lock_guard lk(mu_);
        do {
            next_ = next_ >= INT32_MAX ? 1 : next_ + 1;
        } while (images_.count(next_));
        images_[next_] = std::move(image);
        return next_;
    }
    // The image stays owned by the table; callers hold it only between
    // add and take of the same handle, which the descriptor's owner serialises.
    Image* find(int32_t handle) {
        std::lock_guard lk(mu_);
        auto it = images_.find(handle);
        return it == images_.end() ? nullptr : it->second.get();
    }
    std::unique_ptr<Image> take(int32_t handle) {
        std::lock_guard lk(mu_);
        auto it = images_.find(handle);
        if (it == images_.end()) return nullptr;
        std::unique_ptr<Image> out = std::move(it->second);
        images_.erase(it);
        return out;
    }

private:
    std::mutex mu_;
    std::map<int32_t, std::unique_ptr<Image>> images_;
    int32_t next_ = 0;
};

} // namespace twfilter
