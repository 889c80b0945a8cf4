#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

// A 1 × 1 GIF89a of one colour: Qt reads GIF but cannot write it.
inline QByteArray tinyGif(const QColor &color)
{
    QByteArray gif("GIF89a");
    gif += QByteArray::fromHex("01000100"
                               "800000"); // 1 × 1, global table of two colours
    gif += char(color.red());
    gif += char(color.green());
    gif += char(color.blue());
    gif += QByteArray::fromHex("000000");
    gif += QByteArray::fromHex("2c"
                               "00000000"
                               "01000100"
                               "00"); // the image, no local table
    gif += QByteArray::fromHex("02"
                               "024401"
                               "00"
                               "3b"); // pixel 0 in LZW, end of data, trailer
    return gif;
}

// A proper picture that is no GIF.
inline QByteArray tinyPng(const QColor &color)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(color);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}
