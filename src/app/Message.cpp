#include "app/Message.h"

#include "app/App.h"
#include "app/HomeScreen.h"
#include "app/SiteSettings.h"

namespace zt {

bool Message::messageLoaded = false;
QString Message::messageHtml;
FetchLimits Message::limits;

QCoro::Task<void> Message::loadMessage() {
  auto fetch = fetchSecure(newsAddress(), limits);
  const FetchResult result = co_await fetch;
  if (result.ok) {
    messageHtml = QString::fromUtf8(result.body);
    messageLoaded = true;
  } else {
    // The earlier text is kept but no longer shown.
    messageLoaded = false;
    qInfo().noquote() << "no news message:" << result.error;
  }
  // The application may have ended while the answer was on its way.
  if (App *app = App::instance())
    if (HomeScreenDesktop *home = app->homeScreen()) home->invalidate();
}

}  // namespace zt
