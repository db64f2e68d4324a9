/*
 * Holds the device's settings and passes fed sensor readings on to listeners. Device guards its
 * profile and proximity flags with one mutex and lets go of it before posting a notification. Each
 * Accelerometer owns a Client, which a process-wide hub lists by weak pointer; feed snapshots the
 * live ones and queues a delivery per active client on the main loop. Hub and client locks are
 * taken one after the other, never nested, and new code has to keep it so.
 */
#include "platform/Device.hpp"

#include <algorithm>

#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"

namespace platform {

Device& Device::currentDevice() {
    static Device* device = new Device();
    return *device;
}

DeviceProfile Device::profile() const {
    std::lock_guard lock(mutex_);
    return profile_;
}

void Device::setProfile(DeviceProfile profile) {
    std::lock_guard lock(mutex_);
    profile_ = std::move(profile);
}

void Device::modify(const std::function<void(DeviceProfile&)>& change) {
    // The callback works on a copy with the mutex free, so it may read the device without
    // deadlock. setProfile then replaces the whole profile and posts no notification, even for a
    // new orientation.
    DeviceProfile copy = profile();
    change(copy);
    setProfile(std::move(copy));
}

void Device::setOrientation(DeviceOrientation orientation) {
    {
        std::lock_guard lock(mutex_);
        if (profile_.orientation == orientation) return;
        profile_.orientation = orientation;
    }
    NotificationCenter::defaultCenter().post(UIDeviceOrientationDidChangeNotification, this);
}

bool Device::isProximitySensorAvailable() const {
    std::lock_guard lock(mutex_);
    return proximityAvailable_;
}

void Device::setProximitySensorAvailable(bool available) {
    std::lock_guard lock(mutex_);
    proximityAvailable_ = available;
    if (!available) {
        proximityMonitoring_ = false;
        proximityNear_ = false;
    }
}

bool Device::isProximityMonitoringEnabled() const {
    std::lock_guard lock(mutex_);
    return proximityMonitoring_;
}

void Device::setProximityMonitoringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    proximityMonitoring_ = enabled && proximityAvailable_;
    // A near reading doesn't outlive monitoring: after switching it on again the state starts as
    // not near, so a new near reading counts as a change.
    if (!proximityMonitoring_) proximityNear_ = false;
}

bool Device::proximityState() const {
    std::lock_guard lock(mutex_);
    return proximityMonitoring_ && proximityNear_;
}

void Device::feedProximity(bool near) {
    {
        std::lock_guard lock(mutex_);
        if (!proximityMonitoring_ || proximityNear_ == near) return;
        proximityNear_ = near;
    }
    MainLoop::shared().async([this] {
        // Monitoring may have been switched off since this was queued; the notification is then
        // dropped.
        if (!isProximityMonitoringEnabled()) return;
        NotificationCenter::defaultCenter().post(UIDeviceProximityStateDidChangeNotification, this);
    });
}

bool Device::fileExistsAtPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Paths are compared as exact text, so "/a/" doesn't match "/a".
    return !path.empty() &&
           std::find(profile_.systemFiles.begin(), profile_.systemFiles.end(), path) != profile_.systemFiles.end();
}

void Device::reset() {
    std::lock_guard lock(mutex_);
    profile_ = DeviceProfile{};
    proximityAvailable_ = true;
    proximityMonitoring_ = false;
    proximityNear_ = false;
}

// Accelerometer ----------------------------------------------------------

struct Accelerometer::Client {
    std::mutex mutex;
    double interval = 0.1;
    bool active = false;
    std::uint64_t generation = 0;  // moves on with every start and stop
    Handler handler;
};

namespace {

struct Hub {
    std::mutex mutex;
    bool available = true;
    std::vector<std::weak_ptr<Accelerometer::Client>> clients;
};

Hub& hub() {
    static Hub* h = new Hub();
    return *h;
}

}  // namespace

Accelerometer::Accelerometer() : client_(std::make_shared<Client>()) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    h.clients.push_back(client_);
}

Accelerometer::~Accelerometer() {
    // A feed in progress may hold its own reference to the client, so it is deactivated first and
    // a late delivery finds it stopped.
    stopUpdates();
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    h.clients.erase(std::remove_if(h.clients.begin(), h.clients.end(),
                                   [this](const std::weak_ptr<Client>& w) {
                                       auto c = w.lock();
                                       return !c || c == client_;
                                   }),
                    h.clients.end());
}

bool Accelerometer::isAvailable() {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    return h.available;
}

void Accelerometer::setAvailable(bool available) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    // Clients stay active while the sensor is unavailable: feed drops its readings, and later ones
    // arrive once it is back.
    h.available = available;
}

double Accelerometer::updateInterval() const {
    std::lock_guard lock(client_->mutex);
    return client_->interval;
}

void Accelerometer::setUpdateInterval(double seconds) {
    std::lock_guard lock(client_->mutex);
    // Zero, negative and NaN values keep the earlier interval.
    if (seconds > 0) client_->interval = seconds;
}

void Accelerometer::startUpdates(Handler handler) {
    if (!isAvailable() || !handler) return;
    std::lock_guard lock(client_->mutex);
    client_->handler = std::move(handler);
    client_->active = true;
    // Readings queued under an earlier run no longer match: started at 1, stopped at 2 and
    // restarted at 3, a client drops a reading that carries 1.
    ++client_->generation;
}

void Accelerometer::stopUpdates() {
    std::lock_guard lock(client_->mutex);
    client_->active = false;
    client_->handler = nullptr;
    ++client_->generation;
}

bool Accelerometer::isActive() const {
    std::lock_guard lock(client_->mutex);
    return client_->active;
}

void Accelerometer::feed(double x, double y, double z) {
    std::vector<std::shared_ptr<Client>> clients;
    {
        auto& h = hub();
        std::lock_guard lock(h.mutex);
        if (!h.available) return;
        for (const auto& w : h.clients)
            if (auto c = w.lock()) clients.push_back(std::move(c));
    }
    auto& loop = MainLoop::shared();
    // All clients get the same timestamp; a clock value of 1500 becomes 1.5 seconds.
    AccelerometerData data{x, y, z, static_cast<double>(loop.now()) / 1000.0};
    for (const auto& client : clients) {
        std::uint64_t generation;
        {
            std::lock_guard lock(client->mutex);
            if (!client->active) continue;
            generation = client->generation;
        }
        // Held weakly, so a queued reading doesn't keep a destroyed accelerometer's state alive.
        std::weak_ptr<Client> weak = client;
        loop.async([weak, generation, data] {
            auto c = weak.lock();
            if (!c) return;
            Handler handler;
            {
                std::lock_guard lock(c->mutex);
                // Stopped (or restarted) since the reading was queued.
                if (!c->active || c->generation != generation) return;
                handler = c->handler;
            }
            // Runs a copy with the lock released, so the handler may stop or restart its own
            // client, even though stopUpdates clears the stored one.
            handler(data);
        });
    }
}

std::size_t Accelerometer::activeCount() {
    std::vector<std::shared_ptr<Client>> clients;
    {
        auto& h = hub();
        std::lock_guard lock(h.mutex);
        for (const auto& w : h.clients)
            if (auto c = w.lock()) clients.push_back(std::move(c));
    }
    std::size_t n = 0;
    for (const auto& c : clients) {
        std::lock_guard lock(c->mutex);
        if (c->active) ++n;
    }
    return n;
}

}  // namespace platform
