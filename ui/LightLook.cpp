#include "ui/LightLook.h"

#include <QApplication>
#include <QStyle>
#include <QStyleHints>
#include <QWidget>

QPalette lightPalette()
{
    // The classic Windows colours.
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor buttonFace(240, 240, 240);
    const QColor grey(100, 100, 100); // disabled and placeholder text: at least 4.5:1 on white and on buttonFace
    QPalette palette;
    const struct
    {
        QPalette::ColorRole role;
        QColor color;
    } roles[] = {
        { QPalette::Window, white },
        { QPalette::WindowText, black },
        { QPalette::Base, white },
        { QPalette::AlternateBase, QColor(245, 245, 245) },
        { QPalette::Text, black },
        { QPalette::PlaceholderText, grey },
        { QPalette::Button, buttonFace },
        { QPalette::ButtonText, black },
        { QPalette::BrightText, white },
        { QPalette::Light, white },
        { QPalette::Midlight, QColor(227, 227, 227) },
        { QPalette::Mid, QColor(160, 160, 160) },
        { QPalette::Dark, QColor(105, 105, 105) },
        { QPalette::Shadow, black },
        { QPalette::Highlight, QColor(0, 103, 192) }, // darker than the Windows accent, for 4.5:1 under white
        { QPalette::HighlightedText, white },
        { QPalette::Link, QColor(0, 0, 238) },
        { QPalette::LinkVisited, QColor(85, 26, 139) },
        { QPalette::ToolTipBase, QColor(255, 255, 225) },
        { QPalette::ToolTipText, black },
    };
    for (const auto &r : roles)
        palette.setColor(r.role, r.color); // every group
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        palette.setColor(QPalette::Disabled, role, grey);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0, 84, 153));
    return palette;
}

void holdLightColourScheme()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QGuiApplication::styleHints()->setColorScheme(Qt::ColorScheme::Light);
#endif
#ifdef Q_OS_WIN
    if (QApplication::style() && QApplication::style()->name().compare(u"windows11", Qt::CaseInsensitive) == 0)
        QApplication::setStyle(QStringLiteral("windowsvista"));
#endif
}

void giveToolLook(QWidget *dialog, QWidget *parent)
{
    dialog->setAttribute(Qt::WA_WindowPropagation);
    if (parent)
        dialog->setFont(parent->window()->font());
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, Qt::white);
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
}

void givePromptLook(QWidget *prompt)
{
    QPalette palette = prompt->palette();
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    prompt->setPalette(palette);
    prompt->setAutoFillBackground(true);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    prompt->setFont(font);
}
