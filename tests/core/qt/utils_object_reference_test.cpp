/*
 * Checks a notifier that watches a QObject and calls one event when that object is freed. The
 * notifier does not keep its client alive: tests free the client and then look at the calls made
 * and at what the notifier still reports. By the time the event runs the notifier has already let
 * go of the client. Freeing the notifier first ends the watch, and creation gives null when there
 * is no QObject to watch.
 */
#include "core/qt/utils_object_reference.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <memory>
#include <stdexcept>
#include <vector>

namespace zuv {
namespace {

// This interface is not a QObject, so whether an implementation can be watched is known only from
// the object behind the pointer at run time.
class INamed {
public:
  virtual ~INamed() = default;
  virtual int id() const = 0;
};

// With two bases, the INamed pointer and the QObject pointer to one object may hold different
// addresses. The notifier has to reach the QObject part by a cast.
class TNamedObject : public QObject, public INamed {
public:
  int id() const override { return 1; }
};

class TNamedPlain : public INamed {
public:
  int id() const override { return 2; }
};

TEST(ComponentFreeNotifier, ReportsTheFreedClientOnceAndLetsGo) {
  auto* client = new QTimer;
  std::vector<QObject*> calls;
  auto notifier = TComponentFreeNotifier::CreateFromComponent(client, [&](QObject* sender) {
    calls.push_back(sender);
  });
  ASSERT_NE(notifier, nullptr);
  EXPECT_TRUE(notifier->live());
  EXPECT_EQ(notifier->client(), client);
  QTimer* timer = nullptr;
  EXPECT_TRUE(notifier->have_client(timer));
  EXPECT_EQ(timer, client);
  TNamedObject* wrong = nullptr;
  // have_client also checks the type: the live client is a QTimer, so asking for a TNamedObject
  // fails.
  EXPECT_FALSE(notifier->have_client(wrong));

  delete client;
  // The client is gone here; its old address is compared but not followed.
  EXPECT_EQ(calls, std::vector<QObject*>{client});
  EXPECT_FALSE(notifier->live());
  EXPECT_EQ(notifier->client(), nullptr);
  timer = nullptr;
  EXPECT_FALSE(notifier->have_client(timer));
  EXPECT_EQ(timer, nullptr);
}

TEST(ComponentFreeNotifier, TheLatestEventIsCalledAndMayRaise) {
  auto client = std::make_unique<QObject>();
  int first = 0, second = 0;
  TComponentFreeNotifier notifier(client.get());
  notifier.register_notification([&](QObject*) { ++first; });
  // This registration replaces the first one, so first stays 0.
  notifier.register_notification([&](QObject*) {
    ++second;
    throw std::runtime_error("event failed");
  });
  // The event throws while the client's destructor is running. An exception leaving a destructor
  // would end the process, so the notifier has to hold it back.
  client.reset();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(notifier.live());
}

// A watcher that lets go of itself when told (a dialog's connector does):
// the notice is its last use. The sanitizer build shows a later touch.
TEST(ComponentFreeNotifier, TheNoticeMayDeleteItsNotifier) {
  auto client = std::make_unique<QObject>();
  std::unique_ptr<TComponentFreeNotifier> notifier;
  bool seen_live = true;
  notifier = TComponentFreeNotifier::CreateFromComponent(client.get(), [&](QObject*) {
    // The state is read before the reset, because the pointer is null afterwards.
    seen_live = notifier->live();
    notifier.reset();
  });
  client.reset();
  EXPECT_EQ(notifier, nullptr);
  EXPECT_FALSE(seen_live);  // the client is gone while its notice runs
}

TEST(ComponentFreeNotifier, NoClientOrAFreedNotifierCallsNothing) {
  int calls = 0;
  {
    TComponentFreeNotifier empty;
    empty.register_notification([&](QObject*) { ++calls; });
    EXPECT_FALSE(empty.live());
  }
  EXPECT_EQ(TComponentFreeNotifier::CreateFromComponent(nullptr, [&](QObject*) { ++calls; }), nullptr);

  auto client = std::make_unique<QObject>();
  auto notifier = TComponentFreeNotifier::CreateFromComponent(client.get(), [&](QObject*) { ++calls; });
  // The notifier goes before its client here, so the later free of the client has nobody to tell.
  notifier.reset();
  client.reset();
  EXPECT_EQ(calls, 0);
}

TEST(ComponentFreeNotifier, FromInterfaceOnlyWhenTheObjectIsAQObject) {
  int calls = 0;
  auto plain = std::make_shared<TNamedPlain>();
  EXPECT_EQ(TComponentFreeNotifier::CreateFromInterface(plain, [&](QObject*) { ++calls; }), nullptr);
  EXPECT_EQ(TComponentFreeNotifier::CreateFromInterface(static_cast<INamed*>(nullptr), nullptr), nullptr);

  auto object = std::make_shared<TNamedObject>();
  std::shared_ptr<INamed> as_interface = object;
  auto notifier = TComponentFreeNotifier::CreateFromInterface(as_interface, [&](QObject*) { ++calls; });
  ASSERT_NE(notifier, nullptr);
  EXPECT_EQ(notifier->client(), static_cast<QObject*>(object.get()));
  // Two shared pointers own the object, so this reset frees nothing. The next one drops the last
  // owner and triggers the notice.
  as_interface.reset();
  object.reset();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(notifier->live());
}

}  // namespace
}  // namespace zuv
