// SPDX-License-Identifier: MIT
// Owning pointer over objects that keep their own reference count
// (retain()/release()), such as identifiers and the model objects they pair
// with. Copying retains, destruction releases; safe to copy between threads
// as long as the pointee's count is atomic.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

template <typename T> class NBRef {
public:
    NBRef() = default;
    NBRef(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit NBRef(T* p) : m_ptr(p) {
        if (m_ptr)
            m_ptr->retain();
    }
    NBRef(const NBRef& other) : NBRef(other.m_ptr) {}
    NBRef(NBRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <typename U> NBRef(const NBRef<U>& other) : NBRef(static_cast<T*>(other.get())) {}
    template <typename U> NBRef(NBRef<U>&& other) noexcept : m_ptr(other.detach()) {}
    ~NBRef() { reset(); }

    NBRef& operator=(const NBRef& other) {
        NBRef(other).swap(*this);
        return *this;
    }
    NBRef& operator=(NBRef&& other) noexcept {
        NBRef(std::move(other)).swap(*this);
        return *this;
    }
    NBRef& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // Wraps a pointer whose reference the caller already holds.
    static NBRef adopt(T* p) {
        NBRef r;
        r.m_ptr = p;
        return r;
    }
    // Gives up the pointer without releasing it.
    T* detach() { return std::exchange(m_ptr, nullptr); }

    void reset() {
        if (T* p = std::exchange(m_ptr, nullptr))
            p->release();
    }
    void swap(NBRef& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    friend bool operator==(const NBRef& a, const NBRef& b) { return a.m_ptr == b.m_ptr; }
    friend bool operator==(const NBRef& a, std::nullptr_t) { return a.m_ptr == nullptr; }

private:
    T* m_ptr = nullptr;
};

template <typename T, typename... Args> NBRef<T> makeRef(Args&&... args) {
    return NBRef<T>(new T(std::forward<Args>(args)...));
}

template <typename T, typename U> NBRef<T> refCast(const NBRef<U>& r) {
    return NBRef<T>(dynamic_cast<T*>(r.get()));
}
