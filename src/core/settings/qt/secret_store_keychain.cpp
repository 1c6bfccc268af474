#include "core/settings/qt/secret_store_keychain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace zuv {

namespace {

class TKeychainSecretStore final : public ISecretStore {
public:
  TKeychainSecretStore(std::string service, int timeout_ms)
      : Fservice(QString::fromStdString(service)), Ftimeout_ms(timeout_ms) {}

  bool write_secret(const std::string& key, const std::string& secret) override {
    QKeychain::WritePasswordJob job(Fservice);
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(secret));
    return run(job) == QKeychain::NoError;
  }

  bool read_secret(const std::string& key, std::string& secret) override {
    QKeychain::ReadPasswordJob job(Fservice);
    job.setKey(QString::fromStdString(key));
    if (run(job) != QKeychain::NoError) return false;
    secret = job.textData().toStdString();
    return true;
  }

  bool delete_secret(const std::string& key) override {
    QKeychain::DeletePasswordJob job(Fservice);
    job.setKey(QString::fromStdString(key));
    const QKeychain::Error error = run(job);
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
  }

private:
  // Runs a job on the calling thread and waits for its end.
  QKeychain::Error run(QKeychain::Job& job) {
    if (!QCoreApplication::instance()) return QKeychain::OtherError;
    job.setAutoDelete(false);
    // Never a plain-text file beside the keyring.
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
      finished = true;
      loop.quit();
    });
    QTimer::singleShot(Ftimeout_ms, &loop, &QEventLoop::quit);
    job.start();
    if (!finished) loop.exec();
    return finished ? job.error() : QKeychain::OtherError;
  }

  const QString Fservice;
  const int Ftimeout_ms;
};

}  // namespace

std::shared_ptr<ISecretStore> new_keychain_secret_store(const std::string& service, int timeout_ms) {
  return std::make_shared<TKeychainSecretStore>(service, timeout_ms);
}

}  // namespace zuv
