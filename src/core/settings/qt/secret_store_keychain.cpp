#include "core/settings/qt/secret_store_keychain.h"

#include <QCoreApplication>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zuv {

namespace {

// QtKeychain runs its jobs one after the other through a queue that lives
// in the thread of its first job, and answers through that thread's event
// loop. Every job therefore runs on one thread of the process that never
// ends, whichever thread asks: the lazy save, the settings build and the GUI
// thread alike.
QObject* keychain_context() {
  static QObject* context = [] {
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("keychain"));
    thread->start();
    auto* object = new QObject();
    object->moveToThread(thread);
    return object;
  }();
  return context;
}

// The answer of a job, shared by the asking thread and the keychain thread.
struct TJobResult {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  QKeychain::Error error = QKeychain::OtherError;
  QString text;
};

class TKeychainSecretStore final : public ISecretStore {
public:
  TKeychainSecretStore(std::string service, int timeout_ms)
      : Fservice(QString::fromStdString(service)), Ftimeout_ms(timeout_ms) {}

  bool write_secret(const std::string& key, const std::string& secret) override {
    const QString text = QString::fromStdString(secret);
    return run(key, [text](const QString& service) {
             auto* job = new QKeychain::WritePasswordJob(service);
             job->setTextData(text);
             return job;
           })->error == QKeychain::NoError;
  }

  bool read_secret(const std::string& key, std::string& secret) override {
    const auto result = run(key, [](const QString& service) { return new QKeychain::ReadPasswordJob(service); });
    if (result->error != QKeychain::NoError) return false;
    secret = result->text.toStdString();
    return true;
  }

  bool delete_secret(const std::string& key) override {
    const auto result = run(key, [](const QString& service) { return new QKeychain::DeletePasswordJob(service); });
    return result->error == QKeychain::NoError || result->error == QKeychain::EntryNotFound;
  }

private:
  // Runs the job that `make` creates on the keychain thread and waits for
  // its answer; OtherError when there is no application or no answer in time.
  std::shared_ptr<TJobResult> run(const std::string& key, std::function<QKeychain::Job*(const QString&)> make) {
    auto result = std::make_shared<TJobResult>();
    if (!QCoreApplication::instance()) return result;
    const QString service = Fservice;
    const QString name = QString::fromStdString(key);
    QMetaObject::invokeMethod(
        keychain_context(),
        [result, service, name, make] {
          QKeychain::Job* job = make(service);
          job->setKey(name);
          // Never a plain-text file beside the keyring.
          job->setInsecureFallback(false);
          QObject::connect(job, &QKeychain::Job::finished, [result](QKeychain::Job* finished) {
            std::lock_guard lock(result->mutex);
            result->error = finished->error();
            if (auto* read = dynamic_cast<QKeychain::ReadPasswordJob*>(finished)) result->text = read->textData();
            result->finished = true;
            result->done.notify_all();
          });
          job->start();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(result->mutex);
    if (!result->done.wait_for(lock, std::chrono::milliseconds(Ftimeout_ms), [&] { return result->finished; }))
      return std::make_shared<TJobResult>();
    return result;
  }

  const QString Fservice;
  const int Ftimeout_ms;
};

}  // namespace

std::shared_ptr<ISecretStore> new_keychain_secret_store(const std::string& service, int timeout_ms) {
  return std::make_shared<TKeychainSecretStore>(service, timeout_ms);
}

}  // namespace zuv
