#include "app/Message.h"

#include "app/App.h"
#include "app/HomeScreen.h"
#include "app/SiteSettings.h"

namespace zt {

bool Message::messageLoaded = false;
QString Message::messageHtml;
FetchLimits Message::limits;

QCoro::Task<void> Message::loadMessage() {
  const QUrl address = newsAddress();
  if (address.isEmpty()) {
    // Nowhere to fetch from: nothing to show, and nothing went wrong.
    messageLoaded = false;
    qInfo().noquote() << "no news message: no site address is set";
  } else {
    auto fetch = fetchSecure(address, limits);
    const FetchResult result = co_await fetch;
    if (result.ok) {
      messageHtml = QString::fromUtf8(result.body);
      messageLoaded = true;
    } else {
      // The earlier text is kept but no longer shown.
      messageLoaded = false;
      qInfo().noquote() << "no news message:" << result.error;
    }
  }
  // The application may have ended while the answer was on its way.
  if (App *app = App::instance())
    if (HomeScreenDesktop *home = app->homeScreen()) home->invalidate();
}

}  // namespace zt
