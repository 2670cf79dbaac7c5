// PoolList: a doubly linked list of values stored in one growable array, linked by index.
//
// A node's index is its handle: it names the same element for as long as the element is in
// the list, whatever else is inserted or removed, so selections, hit records and clipboards
// keep indices instead of pointers. Freed nodes form a chain and the most recently freed index
// is reused first. When full, the array grows by its current count (capacities 1, 2, 4, 8 ...).
// Every index is bounds-checked: a bad or free index reads as null and removes nothing.
// The list owns its nodes; a value that is itself a pointer is the owner's to destroy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace qvn {

template <typename T>
class PoolList {
  public:
    static constexpr int kNone = -1;

    explicit PoolList(int capacity = 1) { Grow(capacity > 0 ? capacity : 1); }

    int Capacity() const { return static_cast<int>(nodes_.size()); }
    int Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    int Head() const { return head_; }
    int Tail() const { return tail_; }

    // The next or previous element in list order, kNone at either end or for a bad index.
    int Next(int index) const { return InUse(index) ? nodes_[index].next : kNone; }
    int Previous(int index) const { return InUse(index) ? nodes_[index].previous : kNone; }

    bool InUse(int index) const { return index >= 0 && index < Capacity() && nodes_[index].in_use; }
    T* Get(int index) { return InUse(index) ? &nodes_[index].value : nullptr; }
    const T* Get(int index) const { return InUse(index) ? &nodes_[index].value : nullptr; }

    // Each insertion returns the new element's index, or kNone (list unchanged) when the anchor
    // is not an element of the list or memory is exhausted.
    int Append(T value) { return Link(std::move(value), tail_, kNone); }
    int Prepend(T value) { return Link(std::move(value), kNone, head_); }
    int InsertAfter(int anchor, T value) {
        if (!InUse(anchor)) return kNone;
        return Link(std::move(value), anchor, nodes_[anchor].next);
    }
    int InsertBefore(int anchor, T value) {
        if (!InUse(anchor)) return kNone;
        return Link(std::move(value), nodes_[anchor].previous, anchor);
    }

    // Unlinks the element and frees its node; 0, or -1 for a free or out-of-range index (so a
    // second remove of the same index cannot put it twice on the free chain).
    int Remove(int index) {
        if (!InUse(index)) return -1;
        Node& node = nodes_[index];
        if (node.previous != kNone)
            nodes_[node.previous].next = node.next;
        else
            head_ = node.next;
        if (node.next != kNone)
            nodes_[node.next].previous = node.previous;
        else
            tail_ = node.previous;
        node.value = T();
        node.in_use = false;
        node.previous = kNone;
        node.next = free_head_;
        free_head_ = index;
        --count_;
        return 0;
    }

    void Clear() {
        while (head_ != kNone) Remove(head_);
    }

    // Range-for over the values in list order. Removing the element being visited is safe;
    // removing others during the walk is not.
    template <typename List, typename Value>
    class Walker {
      public:
        Walker(List* list, int index) : list_(list), index_(index), next_(list->Next(index)) {}
        Value& operator*() const { return *list_->Get(index_); }
        int Index() const { return index_; }
        Walker& operator++() {
            index_ = next_;
            next_ = list_->Next(index_);
            return *this;
        }
        bool operator!=(const Walker& other) const { return index_ != other.index_; }

      private:
        List* list_;
        int index_;
        int next_;
    };
    using iterator = Walker<PoolList, T>;
    using const_iterator = Walker<const PoolList, const T>;
    iterator begin() { return iterator(this, head_); }
    iterator end() { return iterator(this, kNone); }
    const_iterator begin() const { return const_iterator(this, head_); }
    const_iterator end() const { return const_iterator(this, kNone); }

  private:
    struct Node {
        T value{};
        bool in_use = false;
        int next = kNone;
        int previous = kNone;
    };

    bool Grow(int extra) {
        const int old_capacity = Capacity();
        try {
            nodes_.resize(static_cast<size_t>(old_capacity) + static_cast<size_t>(extra));
        } catch (...) {
            return false;
        }
        // Chain the new nodes in index order in front of whatever is still free.
        for (int i = Capacity() - 1; i >= old_capacity; --i) {
            nodes_[i].next = free_head_;
            free_head_ = i;
        }
        return true;
    }

    int Link(T value, int previous, int next) {
        if (free_head_ == kNone && !Grow(count_ > 0 ? count_ : 1)) return kNone;
        const int index = free_head_;
        Node& node = nodes_[index];
        free_head_ = node.next;
        node.value = std::move(value);
        node.in_use = true;
        node.previous = previous;
        node.next = next;
        if (previous != kNone)
            nodes_[previous].next = index;
        else
            head_ = index;
        if (next != kNone)
            nodes_[next].previous = index;
        else
            tail_ = index;
        ++count_;
        return index;
    }

    std::vector<Node> nodes_;
    int count_ = 0;
    int head_ = kNone;
    int tail_ = kNone;
    int free_head_ = kNone;
};

}  // namespace qvn
