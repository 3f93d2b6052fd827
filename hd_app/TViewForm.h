#pragma once
// `TViewForm`, the clip viewer: shows one chip's plane of a clip read back from the
// device frame by frame (`TrackBar1`, the frame number in `Label1`), the clip's comment
// (`Memo1`) and saves the clip as an AVI video ("Save video..." on the picture's popup
// menu). Decoding and export live in ClipViewer; the window only paints its picture.
// Closing the viewer removes the read-back file.
#include <QDialog>

#include <memory>

#include "gui/QtOperator.h"
#include "hd_station/HdStation.h"
#include "hd_viewer/ClipViewer.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSlider;

namespace zantor::hdapp {

class TViewForm : public QDialog {
  Q_OBJECT

 public:
  // `medium` chooses the picture size (Logo 240 x 240, else 960 x 540).
  TViewForm(gui::QtOperator& op, const hd::ReadBackFile& file, hd::WhatMedia medium, QWidget* parent = nullptr);
  ~TViewForm() override;

  // Opens the clip, shows frame 0 and runs the viewer modally; the progress bar of the
  // operator is this window's while it runs.
  int Run();

  viewer::ClipViewer& Viewer() { return *viewer_; }
  QMenu* PopupMenu() const { return popupMenu1_; }
  // "Save video...".
  void CreateAVI1Click();

 private:
  class Picture;
  void TrackBar1Change(int position);

  gui::QtOperator& op_;
  std::unique_ptr<viewer::ClipViewer> viewer_;
  Picture* image1_;
  QSlider* trackBar1_;
  QLabel* label1_;
  QPlainTextEdit* memo1_;
  QProgressBar* progressBar1_;
  QLabel* saved_;
  QMenu* popupMenu1_;
};

}  // namespace zantor::hdapp
