// One field list per snapshot block. A block's walk is a template that names
// each stored field once, in order, and runs with PstOut to write (or count,
// over pst_counter) and with PstIn to read; the writer and the reader cannot
// drift apart, and offsets follow from the order. PstOut only reads what it
// is handed. After the first failure a cursor does nothing more and `ok`
// stays false. Any thread; a cursor belongs to its caller.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <type_traits>

#include "core/pst_io.h"

struct PstOut {
    PstWriter w;
    bool ok = true;
    static constexpr bool reading = false;

    template <class T>
    void num(const T& v) {
        static_assert(std::is_integral_v<T>);
        if constexpr (sizeof(T) == 1)
            ok = ok && pst_w_u8(&w, uint8_t(v));
        else if constexpr (sizeof(T) == 2)
            ok = ok && pst_w_u16(&w, uint16_t(v));
        else if constexpr (sizeof(T) == 4)
            ok = ok && pst_w_u32(&w, uint32_t(v));
        else
            ok = ok && pst_w_u64(&w, uint64_t(v));
    }
    void u8(const uint8_t& v) { num(v); }
    void u16(const uint16_t& v) { num(v); }
    void i16(const int16_t& v) { num(v); }
    void u32(const uint32_t& v) { num(v); }
    void i32(const int32_t& v) { num(v); }
    void u64(const uint64_t& v) { num(v); }
    void bytes(const void* p, size_t n) { ok = ok && pst_w_bytes(&w, p, n); }
    // Stored bytes that belong to no field: written as zeros, skipped on read.
    void gap(size_t n) {
        for (size_t i = 0; i < n; ++i) ok = ok && pst_w_u8(&w, 0);
    }
    // A four-character landmark; a read that finds another fails.
    void tag(const char* t) { bytes(t, 4); }
};

struct PstIn {
    PstReader r;
    bool ok = true;
    static constexpr bool reading = true;

    template <class T>
    void num(T& v) {
        static_assert(std::is_integral_v<T>);
        if constexpr (sizeof(T) == 1) {
            uint8_t x = 0;
            if ((ok = ok && pst_r_u8(&r, &x))) v = T(x);
        } else if constexpr (sizeof(T) == 2) {
            uint16_t x = 0;
            if ((ok = ok && pst_r_u16(&r, &x))) v = T(x);
        } else if constexpr (sizeof(T) == 4) {
            uint32_t x = 0;
            if ((ok = ok && pst_r_u32(&r, &x))) v = T(x);
        } else {
            uint64_t x = 0;
            if ((ok = ok && pst_r_u64(&r, &x))) v = T(x);
        }
    }
    void u8(uint8_t& v) { num(v); }
    void u16(uint16_t& v) { num(v); }
    void i16(int16_t& v) { num(v); }
    void u32(uint32_t& v) { num(v); }
    void i32(int32_t& v) { num(v); }
    void u64(uint64_t& v) { num(v); }
    void bytes(void* p, size_t n) { ok = ok && pst_r_bytes(&r, p, n); }
    void gap(size_t n) {
        if (!ok || pst_r_remaining(&r) < n)
            ok = false;
        else
            r.cur += n;
    }
    void tag(const char* t) {
        char got[4] = {};
        bytes(got, 4);
        ok = ok && std::memcmp(got, t, 4) == 0;
    }
};

// A field stored as another integer type: `Stored(v)` is written, and the
// value read is converted back to the field's type.
template <class Stored, class IO, class T>
void pst_as(IO& io, T& v) {
    Stored s = Stored(v);
    io.num(s);
    if constexpr (IO::reading)
        if (io.ok) v = T(s);
}

// A flag stored as a wider integer: any value but 0 reads as 1.
template <class Stored, class IO, class T>
void pst_flag(IO& io, T& v) {
    Stored s = Stored(v);
    io.num(s);
    if constexpr (IO::reading)
        if (io.ok) v = T(s != 0);
}
