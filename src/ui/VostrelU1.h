// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The main window: its design lives in VostrelU1.ui; the members below are bound to the design's
// objects by name, and the menu's handlers by name through the design's connections.
#pragma once

#include <QMainWindow>

#include <optional>
#include <string>

#include "document/TextFile.h"

class QAction;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QSessionManager;
class TChangedBytes;
class TMemo;
class TTypeAhead;
class TWorking;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  TMemo* Memo1;
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* Exit1;
  QAction* N2;
  QAction* SaveAs1;
  QAction* Save1;
  QAction* Open1;
  TMemo* Memo2;

  explicit TForm1(QWidget* parent = nullptr);

  // Rewrites every line of Memo1 into the dollar notation, through Memo2 as the scratch list.
  void ConvertDocument();

  // What Open does once its dialog has named the file (a full path): the load, the caption, the
  // conversion and the NUL warning. Start-up opens a file named on the command line through it.
  // A long one shows its progress and can be cancelled, which changes nothing.
  void OpenFile(const std::string& FileName);
  // Opens a file as Open does once its dialog has confirmed the name: made a full path, the
  // current directory moved to its folder, then OpenFile from the message loop, so that a
  // failure reaches the user through the failure report. The name is the system's bytes, kept
  // as they are. Start-up and a drop on the window open through it.
  void OpenFileLater(const std::string& FileName);

 public slots:
  void Open1Click();
  void SaveAs1Click();
  void Save1Click();
  void Exit1Click();

 public:
  // The close guard: CanClose arrives true; left false, the window stays open.
  void FormCloseQuery(QObject* Sender, bool& CanClose);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CommitDataRequest(QSessionManager& manager);
  // The caption and the text area's name for a screen reader, after FFileName.
  void ShowFileName();
  // The second half of the conversion pass: Memo1 becomes Memo2's lines, the changes marked.
  void ShowConverted(TChangedBytes changes);
  // Saves Memo1 under FileName, with its progress shown when the save is long.
  void SaveWithProgress(const std::string& FileName);
  // Whether Save may write over FFileName: yes when it is still the file last loaded or saved,
  // else when the user agrees.
  bool MayOverwrite() const;

  // Marks a command at work until the result goes; keys typed meanwhile are held for the text.
  TWorking Working();
  void CommandEnded() noexcept;

  std::string FFileName;
  bool FWorking = false;     // a command is loading or saving
  bool FCloseAsked = false;  // a close was asked for meanwhile
  TTypeAhead* FTypeAhead = nullptr;
  // FFileName's file as it was loaded or last saved; nothing when it was not there.
  std::optional<TFileStamp> FFileStamp;
};

// The main window, from the start of its construction; nullptr when construction failed.
extern TForm1* Form1;
