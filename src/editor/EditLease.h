// A hold on a model's edits by work that is still changing its project over time (a playing
// Magic show): the project on screen is then a half-applied live edit. Any other edit, undo,
// gesture end, save or flush first asks the holder to settle, which ends its work at once with
// the whole result committed as one undo step and releases the lease; then the edit applies.
// The holder's own edits pass while it is acting. Main thread only.
#pragma once

class EditLease {
  public:
    virtual ~EditLease() = default;

    // Ends the holder's work now, its result committed; releases the lease before returning.
    virtual void settle() = 0;

    bool acting() const { return m_acting; }

  protected:
    // While one lives, the holder's edits of the model pass the lease.
    class Acting {
      public:
        explicit Acting(EditLease &lease) : m_lease(lease), m_was(lease.m_acting) {
            lease.m_acting = true;
        }
        ~Acting() { m_lease.m_acting = m_was; }
        Acting(const Acting &) = delete;
        Acting &operator=(const Acting &) = delete;

      private:
        EditLease &m_lease;
        bool m_was;
    };

  private:
    bool m_acting = false;
};
