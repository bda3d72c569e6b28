// Kept out of the batched test sources: the X headers define names (None,
// Bool, Status...) that clash with Qt and the project.
#include "app/XSecondPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <dlfcn.h>

#include <cstring>

namespace zt::apptest {

namespace {

// The XInput 2 and XTest client libraries are there at run time (xdotool
// uses them) without their headers; what is used of them is declared here as
// their headers declare it.
struct AddMasterInfo {
  int type;
  char *name;
  Bool sendCore;
  Bool enable;
};
struct DeviceInfo {
  int deviceid;
  char *name;
  int use;
  int attachment;
  Bool enabled;
  int numClasses;
  void **classes;
};
using QueryVersion = Status (*)(Display *, int *, int *);
using ChangeHierarchy = int (*)(Display *, void *, int);
using QueryDevice = DeviceInfo *(*)(Display *, int, int *);
using FreeDeviceInfo = void (*)(DeviceInfo *);
using SetClientPointer = Bool (*)(Display *, Window, int);
using FakeMotion = int (*)(Display *, int, int, int, unsigned long);
using FakeButton = int (*)(Display *, unsigned int, Bool, unsigned long);

constexpr const char *kName = "second";

}  // namespace

struct XPointers::Impl {
  void *xi = nullptr, *xtst = nullptr;
  Display *first = nullptr, *second = nullptr;
  FakeMotion fakeMotion = nullptr;
  FakeButton fakeButton = nullptr;
  QueryDevice queryDevice = nullptr;
  FreeDeviceInfo freeDeviceInfo = nullptr;
  QString why;
  int masterId = 0;

  Display *of(int pointer) const { return pointer == 0 ? first : second; }
};

XPointers::XPointers(const QString &display) : d_(std::make_unique<Impl>()) {
  Impl &d = *d_;
  d.xi = dlopen("libXi.so.6", RTLD_NOW | RTLD_LOCAL);
  d.xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!d.xi || !d.xtst) {
    d.why = "libXi.so.6 or libXtst.so.6 is missing";
    return;
  }
  auto queryVersion = reinterpret_cast<QueryVersion>(dlsym(d.xi, "XIQueryVersion"));
  auto changeHierarchy = reinterpret_cast<ChangeHierarchy>(dlsym(d.xi, "XIChangeHierarchy"));
  auto setClientPointer = reinterpret_cast<SetClientPointer>(dlsym(d.xi, "XISetClientPointer"));
  d.queryDevice = reinterpret_cast<QueryDevice>(dlsym(d.xi, "XIQueryDevice"));
  d.freeDeviceInfo = reinterpret_cast<FreeDeviceInfo>(dlsym(d.xi, "XIFreeDeviceInfo"));
  d.fakeMotion = reinterpret_cast<FakeMotion>(dlsym(d.xtst, "XTestFakeMotionEvent"));
  d.fakeButton = reinterpret_cast<FakeButton>(dlsym(d.xtst, "XTestFakeButtonEvent"));
  if (!queryVersion || !changeHierarchy || !setClientPointer || !d.queryDevice || !d.freeDeviceInfo ||
      !d.fakeMotion || !d.fakeButton) {
    d.why = "a function of XInput 2 or XTest is missing";
    return;
  }
  const QByteArray name = display.toLocal8Bit();
  d.first = XOpenDisplay(name.constData());
  d.second = XOpenDisplay(name.constData());
  if (!d.first || !d.second) {
    d.why = "cannot connect to " + display;
    return;
  }
  for (Display *c : {d.first, d.second}) {
    int major = 2, minor = 2;
    if (queryVersion(c, &major, &minor) != Success) {
      d.why = "the server has no XInput 2";
      return;
    }
  }
  // One change of the hierarchy, in a block as large as any kind of change.
  alignas(8) unsigned char change[64] = {};
  AddMasterInfo add{XIAddMaster, const_cast<char *>(kName), True, True};
  std::memcpy(change, &add, sizeof add);
  changeHierarchy(d.first, change, 1);
  XSync(d.first, False);
  int n = 0;
  DeviceInfo *devices = d.queryDevice(d.first, XIAllMasterDevices, &n);
  int firstId = 0;
  for (int i = 0; i < n; ++i) {
    if (devices[i].use != XIMasterPointer) continue;
    if (std::strcmp(devices[i].name, "second pointer") == 0)
      d.masterId = devices[i].deviceid;
    else if (!firstId)
      firstId = devices[i].deviceid;
  }
  if (devices) d.freeDeviceInfo(devices);
  if (!d.masterId || !firstId) {
    d.why = "no second master pointer was made";
    return;
  }
  // XTest moves the pointer of the connection that sends it.
  setClientPointer(d.first, 0, firstId);
  setClientPointer(d.second, 0, d.masterId);
  XSync(d.first, False);
  XSync(d.second, False);
}

XPointers::~XPointers() {
  Impl &d = *d_;
  if (d.first) XCloseDisplay(d.first);
  if (d.second) XCloseDisplay(d.second);
  // The server goes with the test; the libraries stay loaded, as libraries
  // that registered extension hooks with Xlib must.
}

bool XPointers::ready() const {
  return d_->why.isEmpty();
}

QString XPointers::why() const {
  return d_->why;
}

void XPointers::move(int pointer, QPoint screen) {
  Display *c = d_->of(pointer);
  d_->fakeMotion(c, -1, screen.x(), screen.y(), CurrentTime);
  XSync(c, False);
}

void XPointers::press(int pointer) {
  Display *c = d_->of(pointer);
  d_->fakeButton(c, 1, True, CurrentTime);
  XSync(c, False);
}

void XPointers::release(int pointer) {
  Display *c = d_->of(pointer);
  d_->fakeButton(c, 1, False, CurrentTime);
  XSync(c, False);
}

}  // namespace zt::apptest
