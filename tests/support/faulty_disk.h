// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026-2027 The Kestrobel developers

#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos/disk.h"

namespace kestrobel::test {

/// A Disk in front of another that fails chosen operations with chosen DOS
/// errors, without doing them, and counts what was done.
class FaultyDisk : public Disk {
 public:
  // clang-format off
  enum class Op {
    kOpenRead, kCreate, kRead, kReadLine, kWrite, kFlush, kClose,
    kErase, kRename, kGetAttributes, kSetAttributes, kFind, kReplace, kGetFreeSpace, kGetFileSize
  };
  // clang-format on

  explicit FaultyDisk(Disk& inner) : inner_(inner) {}

  /// The nth (from 1) operation of kind `op` on a path containing `pathPart`
  /// (any letter case; for operations on an open file, the path it was opened
  /// with) fails with `error`. nth 0 means every such operation.
  void FailOn(Op op, std::string pathPart, int nth, DosError error) {
    // Lowered once here because Do compares it with a lowered path. An empty part is found in
    // every path, so such a rule covers all operations of its kind. The rule's own count starts at
    // 0 now, so operations done before this call don't count towards nth.
    rules_.push_back({op, Lower(pathPart), nth, error, 0});
  }
  /// When set, the room the disk reports instead of the inner disk's.
  std::optional<FreeSpace> freeSpace;
  /// Called after every operation that was done, with its kind and path.
  std::function<void(Op, const std::string&)> afterEach;

  // Counts only operations that returned kNone: neither an injected failure nor an error from the
  // inner disk adds to it.
  int Count(Op op) const {
    auto found = counts_.find(op);
    return found == counts_.end() ? 0 : found->second;
  }

  DosError OpenRead(std::string_view path, ReadMode mode, FileHandle& file) override {
    return Do(Op::kOpenRead, std::string(path), [&] {
      DosError e = inner_.OpenRead(path, mode, file);
      // Later calls carry only the handle, so the path is kept here for their rules to match. It
      // is stored only on success, and a handle value given out again takes the newer path.
      if (e == DosError::kNone) paths_[file] = std::string(path);
      return e;
    });
  }
  DosError Create(std::string_view path, FileHandle& file) override {
    return Do(Op::kCreate, std::string(path), [&] {
      DosError e = inner_.Create(path, file);
      if (e == DosError::kNone) paths_[file] = std::string(path);
      return e;
    });
  }
  DosError Read(FileHandle file, char* buffer, std::size_t size, std::size_t& got) override {
    return Do(Op::kRead, PathOf(file), [&] { return inner_.Read(file, buffer, size, got); });
  }
  DosError ReadLine(FileHandle file, std::size_t max, std::string& line) override {
    return Do(Op::kReadLine, PathOf(file), [&] { return inner_.ReadLine(file, max, line); });
  }
  DosError Write(FileHandle file, std::string_view text) override {
    return Do(Op::kWrite, PathOf(file), [&] { return inner_.Write(file, text); });
  }
  DosError Flush(FileHandle file) override {
    return Do(Op::kFlush, PathOf(file), [&] { return inner_.Flush(file); });
  }
  DosError Close(FileHandle file) override {
    return Do(Op::kClose, PathOf(file), [&] { return inner_.Close(file); });
  }
  DosError Erase(std::string_view path) override {
    return Do(Op::kErase, std::string(path), [&] { return inner_.Erase(path); });
  }
  DosError Rename(std::string_view from, std::string_view to) override {
    // Rules and afterEach see only the old name; a rule on part of the new name does not match.
    return Do(Op::kRename, std::string(from), [&] { return inner_.Rename(from, to); });
  }
  DosError GetAttributes(std::string_view path, std::uint8_t& attributes) override {
    return Do(Op::kGetAttributes, std::string(path),
              [&] { return inner_.GetAttributes(path, attributes); });
  }
  DosError SetAttributes(std::string_view path, std::uint8_t attributes) override {
    return Do(Op::kSetAttributes, std::string(path),
              [&] { return inner_.SetAttributes(path, attributes); });
  }
  DosError Find(std::string_view path, std::string& storedName) override {
    return Do(Op::kFind, std::string(path), [&] { return inner_.Find(path, storedName); });
  }
  DosError Replace(std::string_view from, std::string_view to) override {
    // As with Rename, only `from` is matched against the rules.
    return Do(Op::kReplace, std::string(from), [&] { return inner_.Replace(from, to); });
  }
  DosError GetFileSize(std::string_view path, std::uint64_t& size) override {
    return Do(Op::kGetFileSize, std::string(path), [&] { return inner_.GetFileSize(path, size); });
  }
  DosError GetFreeSpace(std::string_view path, FreeSpace& space) override {
    return Do(Op::kGetFreeSpace, std::string(path), [&] {
      if (!freeSpace) return inner_.GetFreeSpace(path, space);
      // Even with a set value the request goes through Do, so a rule can still fail it and it is
      // counted when answered.
      space = *freeSpace;
      return DosError::kNone;
    });
  }
  // Has no Op, so it can be neither failed nor counted.
  std::string Drives() const override { return inner_.Drives(); }

 private:
  struct Rule {
    Op op;
    std::string pathPart;
    int nth;
    DosError error;
    // Matching operations that reached this rule, including the one it failed.
    int seen;
  };

  static std::string Lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  }
  std::string PathOf(FileHandle file) const {
    auto found = paths_.find(file);
    // A handle with no recorded path gives an empty string, which only rules with an empty
    // pathPart match.
    return found == paths_.end() ? std::string() : found->second;
  }
  template <typename F>
  DosError Do(Op op, const std::string& path, F&& operation) {
    std::string lower = Lower(path);
    for (auto& rule : rules_) {
      if (rule.op != op || lower.find(rule.pathPart) == std::string::npos) continue;
      ++rule.seen;
      // The first rule to fire ends the search, so later rules don't count that operation. With
      // write rules "a.txt" nth 1 and "a" nth 2, writes to A.TXT go: the first fails by rule one,
      // the second passes (rule two has seen 1), the third fails by rule two.
      if (rule.nth == 0 || rule.seen == rule.nth) return rule.error;
    }
    DosError e = operation();
    if (e == DosError::kNone) {
      // Counted before the callback, so Count called from afterEach includes this operation. A
      // callback that uses this disk passes through Do again and is itself called again.
      ++counts_[op];
      if (afterEach) afterEach(op, path);
    }
    return e;
  }

  // Held by reference, so the inner disk must outlive this one.
  Disk& inner_;
  std::vector<Rule> rules_;
  std::map<Op, int> counts_;
  std::map<FileHandle, std::string> paths_;
};

}  // namespace kestrobel::test
