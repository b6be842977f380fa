#pragma once
// A sorted, non-owning index over a TObjectList with an exact search and a cache of the
// last object found. The terminal keeps one over the securities, ordered by Id.
//
// The index never hands out an object of a list that was changed after the index was
// built: it remembers the list's generation and, when the list has moved on (reloaded,
// cleared, an item deleted), it rebuilds itself before searching; when the list is gone
// it empties itself. Every rebuild forgets the cached object.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "termcore/Objects.h"

namespace termcore {

template <class T>
class TObjectSortIndex {
public:
    // Ordering of two objects (negative, 0, positive).
    using SortCompare = std::function<int(const T&, const T&)>;
    // Object against a key (negative when the object is below the key).
    using KeyCompare = std::function<int(const T&, std::int64_t key)>;

    TObjectSortIndex() = default;
    TObjectSortIndex(SortCompare sort, KeyCompare key) : sort_(std::move(sort)), key_(std::move(key)) {}

    // The comparisons the terminal uses: by Id.
    static TObjectSortIndex ById()
    {
        return TObjectSortIndex(
            [](const T& a, const T& b) { return a.Id < b.Id ? -1 : (a.Id > b.Id ? 1 : 0); },
            [](const T& a, std::int64_t k) { return a.Id < k ? -1 : (a.Id > k ? 1 : 0); });
    }

    void SetSortCompare(SortCompare c) { sort_ = std::move(c); items_.clear(); cached_ = nullptr; }
    void SetKeyCompare(KeyCompare c) { key_ = std::move(c); cached_ = nullptr; }

    // Clears the index, forgets the cached object and, when a list is given, rebuilds.
    void SetSource(const TObjectList<T>* list)
    {
        items_.clear();
        cached_ = nullptr;
        source_ = list;
        token_ = list ? list->Token() : std::weak_ptr<const std::uint64_t>();
        if (list)
            Rebuild();
    }
    const TObjectList<T>* Source() const { return sourceAlive() ? source_ : nullptr; }

    // Copies the source's items and sorts them; forgets the cached object.
    void Rebuild()
    {
        items_.clear();
        cached_ = nullptr;
        if (!sourceAlive()) {
            source_ = nullptr;
            return;
        }
        items_.reserve(source_->Count());
        for (const auto& p : *source_)
            if (p)
                items_.push_back(p.get());
        if (sort_)
            std::stable_sort(items_.begin(), items_.end(),
                             [this](const T* a, const T* b) { return sort_(*a, *b) < 0; });
        builtAt_ = source_->Generation();
    }

    // The object whose key compares equal, or nothing.
    T* Find(std::int64_t key)
    {
        refreshIfStale();
        if (!key_ || items_.empty())
            return nullptr;
        if (cached_ && key_(*cached_, key) == 0)
            return cached_;
        std::size_t lo = 0, hi = items_.size() - 1;
        for (;;) {
            if (key_(*items_[hi], key) == 0)
                return cached_ = items_[hi];
            if (key_(*items_[lo], key) == 0)
                return cached_ = items_[lo];
            if (key_(*items_[hi], key) < 0 || key_(*items_[lo], key) > 0)
                return nullptr;
            const std::size_t mid = lo + (hi - lo) / 2;
            if (mid == hi || hi - lo <= 1)
                return nullptr;
            if (key_(*items_[mid], key) <= 0)
                lo = mid;
            else
                hi = mid;
        }
    }

    std::size_t Count() { refreshIfStale(); return items_.size(); }
    T* At(std::size_t i) { refreshIfStale(); return items_.at(i); }
    // The last object found (for tests and diagnostics).
    const T* Cached() const { return cached_; }

private:
    bool sourceAlive() const { return source_ && !token_.expired(); }

    void refreshIfStale()
    {
        if (!source_)
            return;
        if (token_.expired()) {
            source_ = nullptr;
            items_.clear();
            cached_ = nullptr;
            return;
        }
        if (source_->Generation() != builtAt_)
            Rebuild();
    }

    SortCompare sort_;
    KeyCompare key_;
    const TObjectList<T>* source_ = nullptr;
    std::weak_ptr<const std::uint64_t> token_;
    std::uint64_t builtAt_ = 0;
    std::vector<T*> items_;
    T* cached_ = nullptr;
};

}  // namespace termcore
