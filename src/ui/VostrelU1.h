// The main window: its design lives in VostrelU1.ui; the members below are bound to the design's
// objects by name, and the menu's handlers by name through the design's connections.
#pragma once

#include <QMainWindow>

#include <string>

class QAction;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QSessionManager;
class TChangedBytes;
class TMemo;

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
  bool event(QEvent* event) override;

 private:
  void CommitDataRequest(QSessionManager& manager);
  void FitOuterSize();
  // The second half of the conversion pass: Memo1 becomes Memo2's lines, the changes marked.
  void ShowConverted(TChangedBytes changes);
  // Saves Memo1 under FileName, with its progress shown when the save is long.
  void SaveWithProgress(const std::string& FileName);

  std::string FFileName;
  bool FWorking = false;  // a command is loading or saving
  QSize FDesignedOuterSize;
  bool FOuterSizeFitted = false;
};

// The main window, from the start of its construction; nullptr when construction failed.
extern TForm1* Form1;
