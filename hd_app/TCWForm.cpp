/*
 * Offers two exclusive choices in a modal dialog and keeps the chosen one only when Ok is clicked.
 * The choice is copied into a result field before the dialog closes, and the caller reads that
 * field afterwards.
 */
#include "hd_app/TCWForm.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zantor::hdapp {

TCWForm::TCWForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CWForm"));
  setWindowTitle(QStringLiteral("Continue or new write"));
  setModal(true);

  auto* group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("RadioGroup1"));
  writeNew_ = new QRadioButton(QStringLiteral("Write new"), group);
  writeNew_->setObjectName(QStringLiteral("WriteNewItem"));
  continueWrite_ = new QRadioButton(QStringLiteral("Continue write process"), group);
  continueWrite_->setObjectName(QStringLiteral("ContinueItem"));
  // Both buttons share one parent, so checking one clears the other.
  continueWrite_->setChecked(true);
  auto* items = new QVBoxLayout(group);
  items->addWidget(writeNew_);
  items->addWidget(continueWrite_);

  auto* ok = new QPushButton(QStringLiteral("Ok"), this);
  ok->setObjectName(QStringLiteral("OkButton"));
  // Enter presses this button, so it accepts continuing unless the choice was changed.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] {
    result_ = continueWrite_->isChecked() ? hd::WriteChoice::Continue : hd::WriteChoice::WriteNew;
    accept();
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  setMinimumWidth(260);
}

}  // namespace zantor::hdapp
