// Observers of the model's published state.
#include "editor/EditorModel.h"

void EditorModel::didSetProject(const Project &) {}
void EditorModel::didSetSelection(const IDSet &) {}
void EditorModel::didSetSkimming(const bool &) {}
void EditorModel::didSetThumbnails(const bool &) {}
void EditorModel::didSetAudioScrub(const bool &) {}
void EditorModel::didSetSticky(const bool &) {}
void EditorModel::didSetIsPlaying(const bool &) {}
void EditorModel::didSetLoop(const bool &) {}
void EditorModel::didSetRebuildSuspended(const bool &) {}
