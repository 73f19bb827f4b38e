#include "app/ovTextInputClient.h"

#include "foundation/ovException.h"

void TTextInputClient::SetSelection(const TTextSelection& range) {
  if (range == Selection) return;
  Selection = range;
  Notify(this, tinSelectionChanged);
}

bool TTextInputClient::KeyDown(TTextInputClient* client, uint16_t key, TShiftState shift) {
  if (client == nullptr || (shift & ssCtrl) != 0) return false;
  if (key == 9 || key == 13 || key == 27) return false;
  if (NavigationKeyCommand(key, shift) != ccNone) return false;
  client->LastKey = key;
  client->LastShift = shift;
  client->KeyAccepted = false;
  return Notify(client, tinKeyOffered) && client->KeyAccepted;
}

bool TTextInputClient::Notify(TTextInputClient* client, int32_t kind) {
  if (client == nullptr || !client->OnNotify) return false;
  client->OnNotify(client, kind, 0);
  return true;
}

TTextInputNotify TTextInputClient::SwapHandler(TTextInputClient* client, TTextInputNotify method) {
  if (client == nullptr) return nullptr;
  TTextInputNotify previous = std::move(client->OnNotify);
  client->OnNotify = std::move(method);
  return previous;
}

void InsertText(TTextInputClient* client, StringView text) {
  OV_ASSERT(client != nullptr, u"");
  const int32_t start = client->Selection.Start();
  if (client->ReplaceText(text, start, client->Selection.Length())) {
    const int32_t caret = start + static_cast<int32_t>(text.size());
    client->SetSelection({caret, caret});
  }
}
