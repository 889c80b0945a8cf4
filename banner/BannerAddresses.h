#pragma once

#include <QByteArray>
#include <QString>

// The vendor's hosts. Both are reserved example names until the real ones are known.
QString defaultBannerHost();
QString defaultHelpHost();

// Test seam: the host (with an optional ":port") that receives the access record. Empty restores the default.
void setHelpServerHost(const QString &host);
QString helpServerHost();

// "http://" + banner host + "/banner/pellanorban/".
QString defaultBannerAddress();

// The banner service address: "WantAdUrl" of CONFIG.INI, trimmed, or the default address when it is missing or
// blank. Computing it contacts nothing.
QString bannerServiceAddress();

// The ad-access record for a click, not yet encoded.
QString accessRecordAddress(const QString &versionText);

// Percent-encodes an address for sending: every byte of a non-ASCII character's UTF-8 form, space, control
// characters and * < > # % " { } | \ ^ [ ] ` become "%" and two upper-case hexadecimal digits. Everything else,
// the separators ? & = / : among them, stays as it is. An address that is already encoded is encoded again.
QByteArray percentEncodeAddress(const QString &address);

// True for a plain or secure web address with a host. The banner opens nothing else: an address with any other
// scheme (a local file, a program, a script) counts as no address at all.
bool isWebAddress(const QString &address);
