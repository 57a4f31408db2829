// Test and benchmark helper: builds DriverTlv field lists and kernel-protect requests byte by
// byte, including malformed ones (declared lengths that run past the list).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/codec/rkksp_request.h"

class TlvListBuilder {
 public:
  TlvListBuilder& Number(std::uint32_t type, std::uint32_t value) {
    Header(type, 4);
    Word(value);
    return *this;
  }
  // The text's units and a terminating NUL.
  TlvListBuilder& Text(std::uint32_t type, const std::u16string& text) {
    Header(type, static_cast<std::uint32_t>((text.size() + 1) * 2));
    for (char16_t c : text) Unit(c);
    Unit(0);
    return *this;
  }
  // The text's units exactly, without a terminator.
  TlvListBuilder& TextNoNul(std::uint32_t type, const std::u16string& text) {
    Header(type, static_cast<std::uint32_t>(text.size() * 2));
    for (char16_t c : text) Unit(c);
    return *this;
  }
  TlvListBuilder& Raw(std::uint32_t type, const std::vector<std::uint8_t>& value) {
    Header(type, static_cast<std::uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  // An item header only, whose declared length need not match what follows.
  TlvListBuilder& Header(std::uint32_t type, std::uint32_t declared_length) {
    Word(type);
    Word(declared_length);
    return *this;
  }
  TlvListBuilder& Word(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  TlvListBuilder& Unit(char16_t c) {
    bytes_.push_back(static_cast<std::uint8_t>(c));
    bytes_.push_back(static_cast<std::uint8_t>(c >> 8));
    return *this;
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }

  // A request of `kind` carrying the list; its length word is the list's size unless
  // `declared_length` overrides it. Lists longer than the record are cut to fit.
  RkkspRequest Request(std::uint32_t kind, std::uint32_t operation, std::uint32_t thread_id,
                       std::int64_t declared_length = -1) const {
    RkkspRequest r;
    RkkspRequestHeader h;
    h.kind = kind;
    h.operation = operation;
    h.thread_id = thread_id;
    const std::uint64_t n = bytes_.size() < rkksp::kListCapacity ? bytes_.size() : rkksp::kListCapacity;
    EncodeRkkspRequest(h, bytes_.data(), n, &r);
    if (declared_length >= 0) r.SetWord(rkksp::kOffListLength, static_cast<std::uint32_t>(declared_length));
    return r;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};
