// The text area: a plain, non-wrapping editor over bytes, with its line list. Built on QScintilla
// in 8-bit mode, so that every byte 0x01-0xFF of a file comes back unchanged on save.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "document/LineIndex.h"
#include "document/TStrings.h"

class TMemo;

// The text area's lines: the same operations and results as the core's TTextLines, on the
// widget's own bytes.
class TMemoStrings final : public TStrings {
 public:
  explicit TMemoStrings(TMemo& memo) : FMemo(memo) {}

  int Count() const override;
  std::string Get(int index) const override;
  int Add(std::string_view line) override;
  void Clear() override;
  std::string_view Text() const override;

 protected:
  std::size_t Capacity() const override;
  void SetText(std::string text) override;
  void SetLoadedText(std::string text) override;

 private:
  friend class TMemo;
  TMemo& FMemo;
  mutable TLineIndex FIndex;
};

class TMemo : public QsciScintilla {
  Q_OBJECT

 public:
  static constexpr std::size_t DefaultCapacity = std::size_t{1} << 30;  // 1 GiB of text

  explicit TMemo(QWidget* parent = nullptr);

  TMemoStrings& Lines() { return FLines; }
  const TMemoStrings& Lines() const { return FLines; }

  // Set by the user's edits and by the program's own clear, append and replace when they change
  // the text; cleared only by SetModified(false). Loading a file leaves it clear.
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

  std::size_t Capacity() const { return FCapacity; }
  void SetCapacity(std::size_t capacity) { FCapacity = capacity; }

 private:
  friend class TMemoStrings;
  TMemoStrings FLines{*this};
  bool FModified = false;
  std::size_t FCapacity = DefaultCapacity;
};
