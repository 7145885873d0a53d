#pragma once
// The profiles of one device inside one unit of work. It is filled from the
// database on first use; a profile whose CameraScannerSetting is set to the
// device joins it at once, and a deleted profile leaves it. Reload() re-reads it
// from what any unit of work has committed since.
#include <QObject>

#include <vector>

namespace Vorn::Core::RDPClient::XPO {

class CameraScannerProfile;
class CameraScannerSetting;

class CameraScannerProfileCollection : public QObject {
    Q_OBJECT
public:
    explicit CameraScannerProfileCollection(CameraScannerSetting& owner);

    CameraScannerSetting& Owner() const { return owner_; }
    int Count();
    CameraScannerProfile* At(int index);
    // Position of profile, or -1 when the collection does not hold it.
    int IndexOf(const CameraScannerProfile* profile);
    bool Contains(const CameraScannerProfile* profile) { return IndexOf(profile) >= 0; }
    const std::vector<CameraScannerProfile*>& Items();
    std::vector<CameraScannerProfile*>::const_iterator begin() { return Items().begin(); }
    std::vector<CameraScannerProfile*>::const_iterator end() { return Items().end(); }

    // Re-reads the device's profiles as last committed by any unit of work.
    // Profiles already held take the committed values (their uncommitted edits
    // in this unit of work are dropped); profiles deleted elsewhere leave the
    // collection and count as deleted here. Profiles created in this unit of
    // work and not yet committed stay.
    void Reload();

signals:
    // The list of entries changed (a profile joined or left, or a reload).
    void ListChanged();

private:
    friend class CameraScannerProfile;
    friend class UnitOfWork;
    void EnsureLoaded();
    void Added(CameraScannerProfile* profile);
    void Removed(CameraScannerProfile* profile);

    CameraScannerSetting& owner_;
    std::vector<CameraScannerProfile*> items_;
    bool loaded_ = false;
    bool reloading_ = false;
};

} // namespace Vorn::Core::RDPClient::XPO
