#include "platform/sdl/SdlDialogs.h"

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "platform/DoubleClick.h"

namespace platform {
namespace {

// The dialog font: a plain sans serif of Debian's fonts-dejavu-core, at a size whose average
// character width and height keep to the dialogs' base units (6 by 13 pixels), hinted and
// drawn without smoothing, so that it stays sharp when the surface is scaled up. Without it,
// ImGui's own font.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kFontSize = 11.0f;
// The characters the dialogs can show, from the font's ranges: the Latin, Greek and Cyrillic
// scripts, punctuation and currency signs. Anything else (a file name in another script) shows
// as the replacement character, which no name holds, rather than as a question mark.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x206F,  // General Punctuation
    0x20A0, 0x20CF,  // Currency Symbols
    0xFFFD, 0xFFFD,  // the replacement character
    0,
};
// Frames are drawn again at this interval while nothing happens (the caret blinks).
constexpr int kIdleMs = 50;

// The colours of the dialogs.
const ImU32 kFace = IM_COL32(192, 192, 192, 255);
const ImU32 kLight = IM_COL32(223, 223, 223, 255);
const ImU32 kWhite = IM_COL32(255, 255, 255, 255);
const ImU32 kShadow = IM_COL32(128, 128, 128, 255);
const ImU32 kBlack = IM_COL32(0, 0, 0, 255);
const ImU32 kCaption = IM_COL32(0, 0, 128, 255);
const ImU32 kHover = IM_COL32(153, 180, 209, 255);

ImVec4 Colour(ImU32 colour) {
  return ImGui::ColorConvertU32ToFloat4(colour);
}

void Fill(ImDrawList* draw, float left, float top, float right, float bottom, ImU32 colour) {
  draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), colour);
}

// Two one-pixel rings: `topLeft` colours the top and left edges, `bottomRight` the others.
void Ring(ImDrawList* draw, const ImVec2& a, const ImVec2& b, ImU32 topLeft, ImU32 bottomRight) {
  Fill(draw, a.x, a.y, b.x - 1, a.y + 1, topLeft);
  Fill(draw, a.x, a.y, a.x + 1, b.y - 1, topLeft);
  Fill(draw, a.x, b.y - 1, b.x, b.y, bottomRight);
  Fill(draw, b.x - 1, a.y, b.x, b.y, bottomRight);
}

void Raised(ImDrawList* draw, ImVec2 a, ImVec2 b) {
  Ring(draw, a, b, kWhite, kBlack);
  Ring(draw, ImVec2(a.x + 1, a.y + 1), ImVec2(b.x - 1, b.y - 1), kLight, kShadow);
}

void Sunken(ImDrawList* draw, ImVec2 a, ImVec2 b) {
  Ring(draw, a, b, kShadow, kWhite);
  Ring(draw, ImVec2(a.x + 1, a.y + 1), ImVec2(b.x - 1, b.y - 1), kBlack, kLight);
}

// The dotted rectangle of the control that has the focus.
void FocusRing(ImDrawList* draw, ImVec2 a, ImVec2 b) {
  for (float x = a.x; x < b.x; x += 2) {
    Fill(draw, x, a.y, x + 1, a.y + 1, kBlack);
    Fill(draw, x, b.y - 1, x + 1, b.y, kBlack);
  }
  for (float y = a.y; y < b.y; y += 2) {
    Fill(draw, a.x, y, a.x + 1, y + 1, kBlack);
    Fill(draw, b.x - 1, y, b.x, y + 1, kBlack);
  }
}

void Style() {
  ImGuiStyle& style = ImGui::GetStyle();
  ImGui::StyleColorsClassic(&style);
  style.WindowPadding = ImVec2(0, 0);
  style.WindowRounding = style.ChildRounding = style.FrameRounding = style.PopupRounding = 0;
  style.ScrollbarRounding = style.GrabRounding = 0;
  style.WindowBorderSize = style.FrameBorderSize = style.ChildBorderSize = 0;
  style.PopupBorderSize = 1;
  style.ItemSpacing = ImVec2(0, 0);
  style.ItemInnerSpacing = ImVec2(0, 0);
  style.ScrollbarSize = 16;
  style.AntiAliasedLines = style.AntiAliasedFill = style.AntiAliasedLinesUseTex = false;
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = Colour(kBlack);
  colours[ImGuiCol_TextDisabled] = Colour(kShadow);
  colours[ImGuiCol_WindowBg] = colours[ImGuiCol_ScrollbarBg] = Colour(kLight);
  colours[ImGuiCol_ChildBg] = colours[ImGuiCol_FrameBg] = colours[ImGuiCol_PopupBg] =
      colours[ImGuiCol_FrameBgHovered] = colours[ImGuiCol_FrameBgActive] = Colour(kWhite);
  colours[ImGuiCol_Border] = Colour(kBlack);
  colours[ImGuiCol_Button] = colours[ImGuiCol_ButtonHovered] = colours[ImGuiCol_ButtonActive] =
      colours[ImGuiCol_ScrollbarGrab] = colours[ImGuiCol_ScrollbarGrabHovered] =
          colours[ImGuiCol_ScrollbarGrabActive] = Colour(kFace);
  colours[ImGuiCol_Header] = colours[ImGuiCol_HeaderActive] = Colour(kCaption);
  colours[ImGuiCol_HeaderHovered] = colours[ImGuiCol_TextSelectedBg] = Colour(kHover);
}

}  // namespace

SdlDialogs::~SdlDialogs() {
  if (!started_) return;
  ImGui::SetCurrentContext(context_);
  ImGui_ImplSDLRenderer_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(context_);
  SDL_DestroyRenderer(renderer_);
  if (scaled_) SDL_FreeSurface(scaled_);
}

bool SdlDialogs::Start() {
  if (started_ || failed_) return started_;
  SDL_Surface* pixels = window_.PixelSurface();
  scale_ = std::max(1, window_.Scale());
  if (scale_ > 1) {
    scaled_ = SDL_CreateRGBSurfaceWithFormat(0, pixels->w * scale_, pixels->h * scale_, 32,
                                             pixels->format->format);
  }
  renderer_ = SDL_CreateSoftwareRenderer(scale_ > 1 ? scaled_ : pixels);
  // The dialogs keep their layout in surface pixels; the renderer scales it up.
  if (renderer_ && scale_ > 1) SDL_RenderSetScale(renderer_, float(scale_), float(scale_));
  if (!renderer_) {
    failed_ = true;
    return false;
  }
  IMGUI_CHECKVERSION();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is written: the program keeps no settings
  io.LogFilename = nullptr;
  // The program's double click: within 500 ms and 2 surface pixels either way (ImGui measures
  // the distance, which reaches the square's corners at under 3).
  io.MouseDoubleClickTime = static_cast<float>(DoubleClick::kTimeMs) / 1000.0f;
  io.MouseDoubleClickMaxDist = 3.0f;
  ImFontConfig font;
  font.FontBuilderFlags =
      ImGuiFreeTypeBuilderFlags_MonoHinting | ImGuiFreeTypeBuilderFlags_Monochrome;
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  if (SDL_RWops* file = SDL_RWFromFile(kFontFile, "rb")) {
    SDL_RWclose(file);
    // Its glyphs made at the window's resolution, and laid out at the surface's.
    io.Fonts->AddFontFromFileTTF(kFontFile, kFontSize * float(scale_), &font, kGlyphRanges);
    io.FontGlobalScale = 1.0f / float(scale_);
  } else {
    io.Fonts->AddFontDefault(&font);
  }
  Style();
  ImGui_ImplSDL2_InitForSDLRenderer(window_.Native());
  ImGui_ImplSDLRenderer_Init(renderer_);
  started_ = true;
  return true;
}

int SdlDialogs::RunModal(Dialog& dialog) {
  Framebuffer& surface = window_.Surface();
  OpenDialog(dialog, surface.Width(), surface.Height());
  if (!Start()) {
    // Without the toolkit a dialog cannot be shown: it is as if the user cancelled it.
    dialog.Escape();
    return dialog.Ended() ? dialog.Result() : Dialog::kCancel;
  }
  ImGui::SetCurrentContext(context_);
  // What lies under the dialog: each frame draws over it again, and it is put back at the end.
  SDL_SetClipRect(window_.PixelSurface(), nullptr);
  if (scale_ > 1 && depth_ == 0) {
    // The window shows the surface as it is now before the dialogs draw over it there.
    window_.PresentNow();
    SDL_SetClipRect(scaled_, nullptr);
    SDL_BlitScaled(window_.PixelSurface(), nullptr, scaled_, nullptr);
  }
  SDL_Surface* saved = SDL_DuplicateSurface(scale_ > 1 ? scaled_ : window_.PixelSurface());
  if (!saved) {
    dialog.Escape();
    return dialog.Ended() ? dialog.Result() : Dialog::kCancel;
  }
  ++depth_;
  const int outerSerial = serial_;
  serial_ = ++dialogsShown_;
  const SDL_Rect outer = drawn_;
  drawn_ = {};
  editRequest_ = 0;
  editActive_ = false;
  scrollToSelection_ = true;
  // The first frames settle the layout and give an edit box the keyboard; the dialog shows at
  // once.
  Frame(dialog, saved);
  FocusEdit(dialog, saved);
  if (scale_ == 1) window_.PresentNow();
  while (!dialog.Ended()) {
    if (closing_) {
      dialog.Escape();
      break;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, kIdleMs)) Take(dialog, event);
    dialog.Idle();
    // One event a frame, so that ImGui sees every press and release; a second frame shows
    // what the event changed.
    Frame(dialog, saved);
    if (!actions_.empty()) {
      std::vector<std::function<void()>> actions;
      actions.swap(actions_);
      for (const auto& action : actions) action();
      Frame(dialog, saved);
    }
    FocusEdit(dialog, saved);
  }
  // The renderer leaves its last clip rectangle on the surface; blits must not keep to it.
  SDL_SetClipRect(window_.PixelSurface(), nullptr);
  if (scale_ > 1) {
    // The picture goes back to what it was; a dialog under this one shows again at once, the
    // surface where no dialog is left.
    SDL_SetClipRect(scaled_, nullptr);
    SDL_BlitSurface(saved, nullptr, scaled_, nullptr);
    if (depth_ > 1) ShowScaled(drawn_);
  } else {
    SDL_BlitSurface(saved, nullptr, window_.PixelSurface(), nullptr);
  }
  if (scale_ == 1 || depth_ == 1) {
    surface.MarkChanged({drawn_.x, drawn_.y, drawn_.x + drawn_.w, drawn_.y + drawn_.h});
    window_.PresentNow();
  }
  SDL_FreeSurface(saved);
  drawn_ = outer;
  serial_ = outerSerial;
  editRequest_ = 0;
  editActive_ = false;
  if (--depth_ == 0) {
    closing_ = false;
    SDL_SetCursor(SDL_GetDefaultCursor());
  }
  return dialog.Ended() ? dialog.Result() : Dialog::kCancel;
}

void SdlDialogs::FocusEdit(Dialog& dialog, SDL_Surface* saved) {
  // An edit box that has the dialog's focus but not ImGui's (the focus moved to it, or a click
  // beside it took ImGui's) gets ImGui's before the next event, which may be typing: ImGui
  // needs a frame to take the request and another to act on it.
  const DialogItem* focused = dialog.Find(dialog.Focus());
  if (!focused || focused->kind != DialogItem::edit || editActive_ || mouseDown_) return;
  editRequest_ = focused->id;
  Frame(dialog, saved);
  Frame(dialog, saved);
}

void SdlDialogs::Take(Dialog& dialog, const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      window_.TakeWindowEvent(event);  // the window keeps the close request
      closing_ = true;
      return;
    case SDL_WINDOWEVENT:
      window_.TakeWindowEvent(event);
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) closing_ = true;
      ImGui_ImplSDL2_ProcessEvent(&event);
      return;
    case SDL_MOUSEMOTION: {
      const SDL_Point at = window_.SurfacePoint(event.motion.x, event.motion.y);
      mouseX_ = static_cast<float>(at.x);
      mouseY_ = static_cast<float>(at.y);
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (event.button.button != SDL_BUTTON_LEFT) return;
      const SDL_Point at = window_.SurfacePoint(event.button.x, event.button.y);
      mouseX_ = static_cast<float>(at.x);
      mouseY_ = static_cast<float>(at.y);
      mouseDown_ = event.type == SDL_MOUSEBUTTONDOWN;
      return;
    }
    case SDL_MOUSEWHEEL:
      ImGui_ImplSDL2_ProcessEvent(&event);
      return;
    case SDL_TEXTINPUT:
      if (editActive_) ImGui_ImplSDL2_ProcessEvent(&event);
      return;
    case SDL_KEYUP:
      ImGui_ImplSDL2_ProcessEvent(&event);
      return;
    case SDL_KEYDOWN:
      Key(dialog, event);
      return;
    default:
      return;
  }
}

void SdlDialogs::Key(Dialog& dialog, const SDL_Event& event) {
  const SDL_Keycode key = event.key.keysym.sym;
  const bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
  const DialogItem* focused = dialog.Find(dialog.Focus());
  const DialogItem::Kind kind = focused ? focused->kind : DialogItem::label;
  const bool editing = kind == DialogItem::edit;
  auto selectBy = [&](int step) {
    const int count = static_cast<int>(focused->entries.size());
    if (count == 0) return;
    const int from = focused->selected < 0 ? (step > 0 ? -1 : count) : focused->selected;
    dialog.Select(focused->id, std::clamp(from + step, 0, count - 1));
    scrollToSelection_ = true;
  };
  switch (key) {
    case SDLK_ESCAPE:
      dialog.Escape();
      return;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      dialog.Return();
      return;
    case SDLK_TAB:
      dialog.MoveFocus(shift ? -1 : 1);
      return;
    case SDLK_UP:
    case SDLK_DOWN:
      if (kind == DialogItem::list || kind == DialogItem::combo) {
        selectBy(key == SDLK_UP ? -1 : 1);
      } else {
        dialog.MoveFocus(key == SDLK_UP ? -1 : 1);
      }
      return;
    case SDLK_LEFT:
    case SDLK_RIGHT:
      if (!editing) {
        dialog.MoveFocus(key == SDLK_LEFT ? -1 : 1);
        return;
      }
      break;
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
    case SDLK_HOME:
    case SDLK_END:
      if (kind == DialogItem::list) {
        const int big = static_cast<int>(focused->entries.size());
        selectBy(key == SDLK_PAGEUP     ? -10
                 : key == SDLK_PAGEDOWN ? 10
                 : key == SDLK_HOME     ? -big
                                        : big);
        return;
      }
      break;
    case SDLK_SPACE:
      if (!editing) {
        dialog.Space();
        return;
      }
      break;
    default:
      break;
  }
  // The rest is typing in the edit box.
  if (editing && editActive_) ImGui_ImplSDL2_ProcessEvent(&event);
}

void SdlDialogs::Frame(Dialog& dialog, SDL_Surface* saved) {
  Framebuffer& surface = window_.Surface();
  ImGui_ImplSDLRenderer_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // ImGui works on the surface, not on the window that shows it scaled.
  io.DisplaySize =
      ImVec2(static_cast<float>(surface.Width()), static_cast<float>(surface.Height()));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  io.MousePos = ImVec2(mouseX_, mouseY_);
  io.MouseDown[0] = mouseDown_;
  ImGui::NewFrame();
  editActive_ = false;
  Draw(dialog);
  ImGui::Render();

  // Everything the frame draws lies within its vertices.
  ImDrawData* data = ImGui::GetDrawData();
  float left = FLT_MAX, top = FLT_MAX, right = -FLT_MAX, bottom = -FLT_MAX;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    for (const ImDrawVert& vertex : data->CmdLists[n]->VtxBuffer) {
      left = std::min(left, vertex.pos.x);
      top = std::min(top, vertex.pos.y);
      right = std::max(right, vertex.pos.x);
      bottom = std::max(bottom, vertex.pos.y);
    }
  }
  SDL_Rect now{};
  if (right > left) {
    now.x = std::max(0, static_cast<int>(left) - 1);
    now.y = std::max(0, static_cast<int>(top) - 1);
    now.w = std::min(surface.Width(), static_cast<int>(right) + 2) - now.x;
    now.h = std::min(surface.Height(), static_cast<int>(bottom) + 2) - now.y;
  }
  SDL_Rect touched = now;
  if (drawn_.w > 0) SDL_UnionRect(&drawn_, &now, &touched);
  // The last frame's pixels go, then this frame is drawn.
  if (scale_ > 1) {
    SDL_Rect restore{touched.x * scale_, touched.y * scale_, touched.w * scale_,
                     touched.h * scale_};
    SDL_SetClipRect(scaled_, nullptr);
    SDL_BlitSurface(saved, &restore, scaled_, &restore);
    ImGui_ImplSDLRenderer_RenderDrawData(data);
    SDL_RenderFlush(renderer_);
    drawn_ = now;
    ShowScaled(touched);
    return;
  }
  SDL_Rect restore = touched;
  SDL_SetClipRect(window_.PixelSurface(), nullptr);
  SDL_BlitSurface(saved, &restore, window_.PixelSurface(), &restore);
  ImGui_ImplSDLRenderer_RenderDrawData(data);
  SDL_RenderFlush(renderer_);
  drawn_ = now;
  surface.MarkChanged({touched.x, touched.y, touched.x + touched.w, touched.y + touched.h});
  window_.Present();
}

void SdlDialogs::ShowScaled(const SDL_Rect& rect) {
  SDL_Surface* target = SDL_GetWindowSurface(window_.Native());
  if (!target || rect.w <= 0 || rect.h <= 0) return;
  SDL_Rect from{rect.x * scale_, rect.y * scale_, rect.w * scale_, rect.h * scale_};
  const SDL_Point offset = window_.Offset();
  SDL_Rect to{offset.x + from.x, offset.y + from.y, from.w, from.h};
  SDL_BlitSurface(scaled_, &from, target, &to);
  SDL_UpdateWindowSurfaceRects(window_.Native(), &to, 1);
}

// Where a control lies on the surface this frame, and what it is drawn with.
struct SdlDialogs::Control {
  const DialogItem& item;
  ImDrawList* draw;
  ImFont* font;
  float fontSize;
  ImVec2 a, b, size;  // its top left and bottom right corners, and its size
  bool focused;
};

namespace {

// The frame and the caption bar; answers the client area's top left corner.
ImVec2 DrawFrame(const Dialog& dialog, ImVec2 origin, ImVec2 end) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float fontSize = ImGui::GetFontSize();
  Fill(draw, origin.x, origin.y, end.x, end.y, kFace);
  Ring(draw, origin, end, kLight, kBlack);
  Ring(draw, ImVec2(origin.x + 1, origin.y + 1), ImVec2(end.x - 1, end.y - 1), kWhite, kShadow);
  const float border = kDialogBorder, caption = kDialogCaptionHeight;
  Fill(draw, origin.x + border, origin.y + border, end.x - border, origin.y + border + caption - 1,
       kCaption);
  draw->AddText(ImGui::GetFont(), fontSize,
                ImVec2(origin.x + border + 3, origin.y + border + (caption - 1 - fontSize) / 2),
                kWhite, dialog.Caption().c_str());
  return ImVec2(origin.x + border, origin.y + border + caption);
}

}  // namespace

void SdlDialogs::Draw(Dialog& dialog) {
  const Rect& frame = dialog.frame;
  const ImVec2 origin(static_cast<float>(frame.left), static_cast<float>(frame.top));
  const ImVec2 end(static_cast<float>(frame.right), static_cast<float>(frame.bottom));
  ImGui::SetNextWindowPos(origin);
  ImGui::SetNextWindowSize(ImVec2(end.x - origin.x, end.y - origin.y));
  const std::string name = "dialog" + std::to_string(depth_);
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  // Each dialog's controls have ids of their own, so that ImGui keeps no state between dialogs.
  ImGui::PushID(serial_);
  const ImVec2 client = DrawFrame(dialog, origin, end);
  for (const DialogItem& item : dialog.Items()) {
    const Rect place = DialogUnitsToPixels(item.place);
    const ImVec2 a(client.x + place.left, client.y + place.top);
    const ImVec2 b(client.x + place.right, client.y + place.bottom);
    const Control control{
        item, ImGui::GetWindowDrawList(),   ImGui::GetFont(),         ImGui::GetFontSize(), a,
        b,    ImVec2(b.x - a.x, b.y - a.y), dialog.Focus() == item.id};
    ImGui::PushID(item.id);
    switch (item.kind) {
      case DialogItem::label:
        DrawLabel(control);
        break;
      case DialogItem::edit:
        DrawEdit(dialog, control);
        break;
      case DialogItem::radio:
        DrawRadio(dialog, control);
        break;
      case DialogItem::button:
        DrawButton(dialog, control);
        break;
      case DialogItem::list:
        DrawList(dialog, control);
        break;
      case DialogItem::combo:
        DrawCombo(dialog, control);
        break;
      case DialogItem::progress:
        DrawProgress(control);
        break;
    }
    ImGui::PopID();
  }
  scrollToSelection_ = false;
  ImGui::PopID();
  ImGui::End();
}

void SdlDialogs::DrawLabel(const Control& c) {
  // As written, line by line: the dialog font keeps to the width its layout was made for.
  c.draw->AddText(c.font, c.fontSize, c.a, kBlack, c.item.text.c_str());
}

void SdlDialogs::DrawEdit(Dialog& dialog, const Control& c) {
  const DialogItem& item = c.item;
  const int id = item.id;
  Sunken(c.draw, c.a, c.b);
  ImGui::SetCursorScreenPos(ImVec2(c.a.x + 2, c.a.y + 2));
  ImGui::SetNextItemWidth(c.size.x - 4);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(2, std::max(0.0f, (c.size.y - 4 - c.fontSize) / 2)));
  // The edit box has ImGui's keyboard focus when it has the dialog's.
  const ImGuiID imguiId = ImGui::GetID("##edit");
  if (c.focused && editRequest_ == id) {
    // ImGui would keep the text it last edited under this id: the box's own is taken.
    ImGui::GetCurrentContext()->InputTextState.ID = 0;
    ImGui::SetKeyboardFocusHere();
    editRequest_ = 0;
  } else if (!c.focused && ImGui::GetActiveID() == imguiId) {
    ImGui::ClearActiveID();
  }
  std::vector<char> buffer(std::max<std::size_t>(item.limit, 1023) + 1, '\0');
  std::copy(item.text.begin(),
            item.text.begin() +
                static_cast<std::ptrdiff_t>(std::min(item.text.size(), buffer.size() - 1)),
            buffer.begin());
  const std::size_t room = item.limit ? item.limit + 1 : buffer.size();
  if (ImGui::InputText("##edit", buffer.data(), room, ImGuiInputTextFlags_AutoSelectAll)) {
    std::string text(buffer.data());
    actions_.push_back([&dialog, id, text] { dialog.Type(id, text); });
  }
  if (ImGui::IsItemActivated() && !c.focused) {
    actions_.push_back([&dialog, id] { dialog.SetFocus(id); });
  }
  if (c.focused) editActive_ = ImGui::IsItemActive();
  ImGui::PopStyleVar();
}

void SdlDialogs::DrawRadio(Dialog& dialog, const Control& c) {
  const int id = c.item.id;
  ImGui::SetCursorScreenPos(c.a);
  if (ImGui::InvisibleButton("##radio", c.size))
    actions_.push_back([&dialog, id] { dialog.Click(id); });
  const float d = 12, top = c.a.y + std::floor((c.size.y - d) / 2);
  const ImVec2 centre(c.a.x + d / 2, top + d / 2);
  c.draw->AddCircleFilled(centre, d / 2, kShadow, 16);
  c.draw->AddCircleFilled(ImVec2(centre.x + 0.5f, centre.y + 0.5f), d / 2 - 1, kWhite, 16);
  if (c.item.checked) c.draw->AddCircleFilled(centre, 2, kBlack, 12);
  const ImVec2 text(c.a.x + d + 4, c.a.y + std::floor((c.size.y - c.fontSize) / 2));
  c.draw->AddText(c.font, c.fontSize, text, kBlack, c.item.text.c_str());
  if (c.focused) {
    const ImVec2 extent = c.font->CalcTextSizeA(c.fontSize, FLT_MAX, 0, c.item.text.c_str());
    FocusRing(c.draw, ImVec2(text.x - 2, text.y - 1),
              ImVec2(text.x + extent.x + 2, text.y + c.fontSize + 2));
  }
}

void SdlDialogs::DrawButton(Dialog& dialog, const Control& c) {
  const int id = c.item.id;
  const ImVec2 a = c.a, b = c.b;
  ImGui::SetCursorScreenPos(a);
  if (ImGui::InvisibleButton("##button", c.size))
    actions_.push_back([&dialog, id] { dialog.Click(id); });
  const bool held = ImGui::IsItemActive() && ImGui::IsItemHovered();
  ImVec2 inA = a, inB = b;
  if (c.item.isDefault) {
    Ring(c.draw, a, b, kBlack, kBlack);
    inA = ImVec2(a.x + 1, a.y + 1);
    inB = ImVec2(b.x - 1, b.y - 1);
  }
  if (held) {
    Ring(c.draw, inA, inB, kShadow, kShadow);
  } else {
    Raised(c.draw, inA, inB);
  }
  const ImVec2 extent = c.font->CalcTextSizeA(c.fontSize, FLT_MAX, 0, c.item.text.c_str());
  const float shift = held ? 1.0f : 0.0f;
  const ImVec2 text(std::floor(a.x + (c.size.x - extent.x) / 2) + shift,
                    std::floor(a.y + (c.size.y - c.fontSize) / 2) + shift);
  c.draw->AddText(c.font, c.fontSize, text, kBlack, c.item.text.c_str());
  if (c.focused) FocusRing(c.draw, ImVec2(inA.x + 3, inA.y + 3), ImVec2(inB.x - 3, inB.y - 3));
}

void SdlDialogs::DrawProgress(const Control& c) {
  // A sunken well, filled from the left in the caption bar's colour.
  Sunken(c.draw, c.a, c.b);
  const float inner = c.size.x - 4;
  const float filled =
      std::floor(inner * static_cast<float>(std::clamp(c.item.percent, 0, 100)) / 100);
  if (filled > 0) {
    c.draw->AddRectFilled(ImVec2(c.a.x + 2, c.a.y + 2), ImVec2(c.a.x + 2 + filled, c.b.y - 2),
                          kCaption);
  }
}

void SdlDialogs::DrawList(Dialog& dialog, const Control& c) {
  const DialogItem& item = c.item;
  const int id = item.id;
  Sunken(c.draw, c.a, c.b);
  ImGui::SetCursorScreenPos(ImVec2(c.a.x + 2, c.a.y + 2));
  if (!ImGui::BeginListBox("##list", ImVec2(c.size.x - 4, c.size.y - 4))) return;
  for (int i = 0; i < static_cast<int>(item.entries.size()); ++i) {
    const bool selected = item.selected == i;
    if (selected) ImGui::PushStyleColor(ImGuiCol_Text, Colour(kWhite));
    ImGui::PushID(i);
    if (ImGui::Selectable(item.entries[static_cast<std::size_t>(i)].c_str(), selected,
                          ImGuiSelectableFlags_AllowDoubleClick)) {
      if (ImGui::IsMouseDoubleClicked(0)) {
        actions_.push_back([&dialog, id, i] {
          dialog.SetFocus(id);
          dialog.Activate(id, i);
        });
      } else {
        actions_.push_back([&dialog, id, i] {
          dialog.SetFocus(id);
          dialog.Select(id, i);
        });
      }
    }
    if (selected && scrollToSelection_) ImGui::SetScrollHereY();
    ImGui::PopID();
    if (selected) ImGui::PopStyleColor();
  }
  if (c.focused && item.selected < 0) {
    FocusRing(ImGui::GetWindowDrawList(), ImGui::GetWindowPos(),
              ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                     ImGui::GetWindowPos().y + c.fontSize + 3));
  }
  ImGui::EndListBox();
}

void SdlDialogs::DrawCombo(Dialog& dialog, const Control& c) {
  const DialogItem& item = c.item;
  const int id = item.id;
  Sunken(c.draw, c.a, c.b);
  ImGui::SetCursorScreenPos(ImVec2(c.a.x + 2, c.a.y + 2));
  ImGui::SetNextItemWidth(c.size.x - 4);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(3, std::max(0.0f, (c.size.y - 4 - c.fontSize) / 2)));
  const char* preview =
      item.selected >= 0 ? item.entries[static_cast<std::size_t>(item.selected)].c_str() : "";
  if (ImGui::BeginCombo("##combo", preview)) {
    for (int i = 0; i < static_cast<int>(item.entries.size()); ++i) {
      ImGui::PushID(i);
      const bool selected = item.selected == i;
      if (selected) ImGui::PushStyleColor(ImGuiCol_Text, Colour(kWhite));
      if (ImGui::Selectable(item.entries[static_cast<std::size_t>(i)].c_str(), selected)) {
        actions_.push_back([&dialog, id, i] {
          dialog.SetFocus(id);
          dialog.Select(id, i);
        });
      }
      if (selected) ImGui::PopStyleColor();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (c.focused) FocusRing(c.draw, ImVec2(c.a.x + 3, c.a.y + 3), ImVec2(c.b.x - 20, c.b.y - 3));
  ImGui::PopStyleVar();
}

}  // namespace platform
