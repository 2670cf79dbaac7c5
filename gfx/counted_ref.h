// CountedRef: holds one reference to a reference-counted device object (a surface, texture or
// buffer: anything with AddRef and Release) for as long as it lives.
//
// The device's interfaces count references as Direct3D does: whatever a Create or Get call hands
// out through a T** has been counted once for the caller, who must Release it. A CountedRef
// takes that reference over (Out(), or the constructor from a pointer), adds one on copy, and
// releases its own in its destructor, so an early return or an error path cannot leak a surface
// or release it twice. Detach hands the reference on to whoever keeps the object afterwards.
//
// What it does not do: count anything itself, or make the objects thread-safe (the device's
// objects belong to the drawing thread).
#pragma once

#include <utility>

namespace qvn::gfx {

template <class T>
class CountedRef {
  public:
    CountedRef() = default;
    // Takes over a reference the caller holds (as a Create call hands one out).
    explicit CountedRef(T* adopted) : object_(adopted) {}
    CountedRef(const CountedRef& other) : object_(other.object_) {
        if (object_) object_->AddRef();
    }
    CountedRef(CountedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CountedRef& operator=(CountedRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~CountedRef() { Reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // For a call that hands out a reference through T**: releases the one held, then lets the
    // call fill the holder.
    T** Out() {
        Reset();
        return &object_;
    }
    // Releases the reference held, if any.
    void Reset() {
        if (T* object = std::exchange(object_, nullptr)) object->Release();
    }
    // Hands the reference to the caller, who releases it; the holder is empty afterwards.
    [[nodiscard]] T* Detach() { return std::exchange(object_, nullptr); }

  private:
    T* object_ = nullptr;
};

}  // namespace qvn::gfx
