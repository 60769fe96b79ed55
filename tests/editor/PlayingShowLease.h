// A stand-in for a show still playing its edits into a tab, for the tests of writes that must
// let it land first.
#pragma once

#include "editor/EditLease.h"
#include "editor/EditorModel.h"

using namespace Qt::Literals::StringLiterals;

// A show still playing its edits in: its live edit is on screen, and settling commits its
// whole result as one step.
class PlayingShow : public EditLease {
  public:
    explicit PlayingShow(EditorModel &model) : m_model(model) {
        Acting acting(*this);
        m_model.setEditLease(this);
        m_model.liveEdit(false, [](Project &p) { p.exportName = u"Half"_s; });
    }
    void settle() override {
        Acting acting(*this);
        m_model.liveEdit(false, [](Project &p) { p.exportName = u"Show"_s; });
        m_model.commitLiveEdit();
        m_model.setEditLease(nullptr);
        ++settled;
    }
    int settled = 0;

  private:
    EditorModel &m_model;
};
