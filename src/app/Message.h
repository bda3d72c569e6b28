#pragma once

// The news message of the home screen: a short HTML fragment fetched from
// the product's web site whenever the home screen comes back.

#include <qcoro/qcorotask.h>

#include <QString>

#include "app/SecureFetch.h"

namespace zt {

class Message {
 public:
  // The last fetch succeeded; its body is what the home screen shows.
  static bool messageLoaded;
  static QString messageHtml;
  // Fetches the page and rebuilds the home screen. Never awaited by its
  // callers; when fetches overlap, the one that ends last decides.
  static QCoro::Task<void> loadMessage();
  // The limits of the fetch (tests shorten the time limit).
  static FetchLimits limits;
};

}  // namespace zt
