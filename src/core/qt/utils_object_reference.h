// TComponentFreeNotifier: tells an object that is not itself a QObject that a
// QObject it refers to has been freed.
//
// The notifier watches one client through its destroyed() signal and calls
// its event once, with the freed object as sender, on the thread that frees
// the client. At that moment the client is being destroyed: only its address
// and its QObject part may be used. Freeing the notifier first removes the
// watch. The caller owns the notifier.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <shared_mutex>

namespace zuv {

using TNotifyEvent = std::function<void(QObject* sender)>;

class TComponentFreeNotifier : public QObject {
public:
  // A notifier without owner; it watches `client` when one is given.
  explicit TComponentFreeNotifier(QObject* client = nullptr);
  ~TComponentFreeNotifier() override;

  // nullptr for no component; otherwise a notifier on `src` calling `free_event`.
  static std::unique_ptr<TComponentFreeNotifier> CreateFromComponent(QObject* src, TNotifyEvent free_event);
  // As CreateFromComponent when the object behind the interface is a QObject;
  // nullptr (and no watch) otherwise.
  template <class I>
  static std::unique_ptr<TComponentFreeNotifier> CreateFromInterface(I* src, TNotifyEvent free_event) {
    return CreateFromComponent(dynamic_cast<QObject*>(src), std::move(free_event));
  }
  template <class I>
  static std::unique_ptr<TComponentFreeNotifier> CreateFromInterface(const std::shared_ptr<I>& src,
                                                                     TNotifyEvent free_event) {
    return CreateFromInterface(src.get(), std::move(free_event));
  }

  // Replaces the event.
  void register_notification(TNotifyEvent free_event);

  // True, with the client in `value`, while a client is held and it is a C.
  template <class C>
  bool have_client(C*& value) const {
    std::shared_lock guard(lock_);
    C* c = dynamic_cast<C*>(client_);
    if (!c) return false;
    value = c;
    return true;
  }

  QObject* client() const;
  bool live() const;

private:
  void client_freed(QObject* object) noexcept;

  mutable std::shared_mutex lock_;
  QObject* client_ = nullptr;
  TNotifyEvent notify_;
};

}  // namespace zuv
