// The network object model: the process-wide, read-only copy of the host's configuration
// database (data servers, ports with their gates, channels, devices, software nodes and device
// security), refreshed when its tables change, and the query service through which other code
// runs its own SQL on that database.
//
// Callers never hold references into the model: GetDevice and GetSite copy one record out, and
// ExecuteQuery answers a recordset that no longer needs the database.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nom/nom_records.h"
#include "nom/nom_table.h"
#include "platform/critical_section.h"
#include "platform/recordset.h"
#include "platform/sql_connection.h"
#include "platform/variant.h"
#include "tools/zrstring.h"

class NetworkObjectModel {
 public:
  // Refresh results.
  static constexpr int32_t kCurrent = 0;       // current, or not due after a success
  static constexpr int32_t kFailed = 1;        // failed after a success; the tables stand
  static constexpr int32_t kRecovered = 2;     // succeeded after a failure
  static constexpr int32_t kStillFailing = 3;  // failed again, or not due after a failure
  static constexpr uint32_t kRefreshOff = 0xFFFFFFFFu;

  struct Options {
    std::function<double()> clock;  // seconds; MonotonicSeconds when not set
    // Sees the text of every statement just before it runs on the database.
    std::function<void(std::string_view)> onStatement;
  };

  // The process-wide model, made and first refreshed once. The first caller receives the
  // first refresh's exception; later callers get the model without a refresh.
  static NetworkObjectModel& Instance();

  // Holds one lazily made model: what Instance uses, with the model it makes supplied.
  class Slot {
   public:
    using Factory = std::function<std::unique_ptr<NetworkObjectModel>()>;
    explicit Slot(Factory factory) : mFactory(std::move(factory)) {}
    ~Slot() { delete mModel.load(); }  // the process-wide slot is never destroyed
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    NetworkObjectModel& Get();

   private:
    Factory mFactory;
    std::once_flag mOnce;
    std::atomic<NetworkObjectModel*> mModel{nullptr};
  };

  explicit NetworkObjectModel(Options options = {});
  ~NetworkObjectModel();
  NetworkObjectModel(const NetworkObjectModel&) = delete;
  NetworkObjectModel& operator=(const NetworkObjectModel&) = delete;

  // Brings the tables up to date when a refresh is due (always when forced); answers one of
  // the results above. Throws ZRXmsg when the very first refresh fails and when the connection
  // parameters cannot be fetched.
  int32_t Refresh(bool force);

  bool GetDevice(int32_t deviceId, NOMDevice& out) const;
  bool GetSite(int32_t portId, NOMSite& out) const;

  // Runs the SQL text, its '?' parameters bound in order, and answers every row detached from
  // the database. Failures are ZRXmsg.
  Platform::Recordset ExecuteQuery(const ZRString& sql,
                                   const std::vector<Platform::Variant>& parameters = {});

  // Minimum time between two unforced refreshes; kRefreshOff stops them once filled.
  uint32_t RefreshPeriodMs() const { return mRefreshPeriodMs.load(std::memory_order_relaxed); }

 private:
  friend class NetworkObjectModelProbe;  // tests look at the tables that have no read operation

  void FetchConnectionParameters(bool force);
  void ProbeConnection();
  void OpenConnection();
  void CloseConnection();
  Platform::Recordset Run(std::string_view sql,
                          const std::vector<Platform::Variant>& parameters = {});
  double LastRefreshTime();
  void SetRefreshState(int32_t state, const ZRString& reason);
  void FinishRefresh(bool succeeded);

  NOMCheck RunCheck(const char* sql, size_t stampCount, uint32_t referenceCount,
                    const NOMStamps& stored);
  NOMCheck DataServersChanged();
  NOMCheck SitesChanged();
  NOMCheck ChannelsChanged();
  NOMCheck DevicesChanged();
  NOMCheck SoftwareNodesChanged();
  NOMCheck SecurityChanged();

  bool LoadDataServers();
  bool LoadSites(bool forced);
  bool LoadChannels(bool forced);
  bool LoadDevices(bool forced);
  bool LoadSoftwareNodes(bool forced);
  bool LoadSecurity();

  Options mOptions;
  std::atomic<int32_t> mRefreshState{kCurrent};
  bool mProbed = false;
  Platform::SqlConnection mConnection;
  std::string mConnectionString;  // never written to any log
  int32_t mConnectionTimeout = 60;
  std::atomic<uint32_t> mRefreshPeriodMs{30000};
  int32_t mSoftwareNodeIdOffset = 6000;
  double mLastParameterFetch = -1.0;
  std::string mDecoderIdentifier;
  ZRString mSecurityFailure;  // the last failure of the security table's load

  std::mutex mGateLock;  // the refresh-running mark and the last refresh time
  bool mRefreshRunning = false;
  double mLastRefresh = -1.0;
  Platform::CriticalSection mRefreshLock;

  NOMTableSlot<NOMDataServer> mDataServers;
  NOMTableSlot<NOMSite> mSites;
  NOMTableSlot<NOMChannel> mChannels;
  NOMTableSlot<NOMDevice> mDevices;
  NOMTableSlot<NOMSoftwareNode> mSoftwareNodes;
  NOMTableSlot<NOMSecurity> mSecurity;
};

// True only for two empty stamps, two NULL stamps or two equal byte arrays.
bool SameStamp(const Platform::Variant& a, const Platform::Variant& b);
