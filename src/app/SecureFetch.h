#pragma once

// One GET of a small text over HTTPS, as the news message and the update
// check use it: any other scheme is refused before a connection is made, a
// redirect may not leave HTTPS, and the answer is cut off (and counted as a
// failure) once it runs past a time limit or a size cap.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace zt {

struct FetchLimits {
  int timeoutMs = 10000;
  qint64 maxBytes = 64 * 1024;
};

struct FetchResult {
  bool ok = false;  // status 200, whole body within the limits
  int status = 0;   // 0: no HTTP answer
  QByteArray body;  // only when ok
  QString error;    // why not, when not ok
};

QCoro::Task<FetchResult> fetchSecure(QUrl url, FetchLimits limits = {});

// The certificate authorities the fetches trust: the system's, or those of
// the file named by SSL_CERT_FILE when it is set (the standard variable
// OpenSSL programs honour).
void applyTrustedAuthorities();

}  // namespace zt
