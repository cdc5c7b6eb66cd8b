// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/MenuSeparators.h"

#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QWidget>

#include <optional>

namespace {

// A proxy style takes over the separator items of menus: it paints them as one line and measures
// them without their caption, and hands other items to the base style. An owner widget keeps one
// instance as a direct child, found again by this object name, so the menus given its style share
// it.
constexpr const char* StyleObjectName = "vostrelSeparatorLineStyle";

class TSeparatorLineStyle final : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item =
        element == CE_MenuItem ? qstyleoption_cast<const QStyleOptionMenuItem*>(option) : nullptr;
    if (item != nullptr && item->menuItemType == QStyleOptionMenuItem::Separator) {
      DrawLine(*item, *painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (const auto line = LineOnly(type == CT_MenuItem, option))
      return QProxyStyle::sizeFromContents(type, &*line, size, widget);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }

 private:
  // Inset from the item's ends, at 96 dots per inch, as Fusion insets its own line.
  static constexpr double LineMargin = 5.0;
  static constexpr double DesignDpi = 96.0;

  static void DrawLine(const QStyleOptionMenuItem& item, QPainter& painter, const QWidget* widget) {
    const double dpi = widget != nullptr ? widget->logicalDpiX() : DesignDpi;
    // At 144 dpi this is 5 * 144 / 96 = 7.5, cut to 7 pixels.
    const int margin = static_cast<int>(LineMargin * dpi / DesignDpi);
    const int y = item.rect.center().y();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Width 0 makes a cosmetic pen, one pixel wide whatever the painter's scale.
    painter.setPen(QPen(item.palette.color(QPalette::Mid), 0));
    painter.drawLine(item.rect.left() + margin, y, item.rect.right() - margin, y);
    painter.restore();
  }

  static std::optional<QStyleOptionMenuItem> LineOnly(bool menuItem, const QStyleOption* option) {
    const auto* item = menuItem ? qstyleoption_cast<const QStyleOptionMenuItem*>(option) : nullptr;
    if (item == nullptr || item->menuItemType != QStyleOptionMenuItem::Separator ||
        item->text.isEmpty())
      return std::nullopt;
    // The option is const and the caller's, so the caption is cleared on a copy; the base style
    // then reserves no room for it.
    QStyleOptionMenuItem line(*item);
    line.text.clear();
    return line;
  }
};

}  // namespace

QStyle* SeparatorLineStyle(QWidget& owner) {
  const QString name = QString::fromLatin1(StyleObjectName);
  if (auto* style = owner.findChild<QStyle*>(name, Qt::FindDirectChildrenOnly)) return style;
  auto* style = new TSeparatorLineStyle;
  style->setObjectName(name);
  // The parent deletes the style with itself, and is also where the next call's search looks.
  style->setParent(&owner);
  return style;
}

void DrawSeparatorsAsLines(QMenu& menu, QWidget& owner) {
  // setStyle takes no ownership and does not reach child widgets, so a submenu needs its own call.
  menu.setStyle(SeparatorLineStyle(owner));
}
