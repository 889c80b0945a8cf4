#pragma once

#include "banner/BannerView.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

// Stands for the main window: the two banner labels, the address and the version text, nothing else.
class FakeBannerWindow : public QWidget, public BannerView
{
public:
    static QColor builtInColor() { return QColor(20, 200, 40); }

    FakeBannerWindow()
    {
        m_title = new QLabel(this);
        m_back = new QLabel(this);
        for (QLabel *label : { m_title, m_back }) {
            label->setGeometry(0, 0, 585, 130);
            label->setScaledContents(true);
        }
        QImage builtIn(58, 13, QImage::Format_RGB32);
        builtIn.fill(builtInColor());
        m_back->setPixmap(QPixmap::fromImage(builtIn));
        m_back->hide();
    }

    QWidget *bannerWindow() override { return this; }
    QLabel *bannerLabel() override { return m_title; }
    QLabel *builtInBannerLabel() override { return m_back; }
    TPageUrl &bannerPageUrl() override { return m_pageUrl; }
    QString lastVersionText() override { return QStringLiteral("17.5"); }

    // The colour of the top-left pixel of the shown banner; invalid when it shows nothing.
    QColor shownColor() const
    {
        const QImage image = m_title->pixmap().toImage();
        return image.isNull() ? QColor() : image.pixelColor(0, 0);
    }

private:
    QLabel *m_title = nullptr;
    QLabel *m_back = nullptr;
    TPageUrl m_pageUrl;
};
