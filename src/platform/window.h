#pragma once
// The main window's place on the desktop. Real implementation: app/main_window (the QWidget of
// the main window). Positions and sizes are in twips (15 per pixel at 96 dpi), as stored.

namespace vel {

// The window's outer size as it was designed, and while the settings dialog is open.
inline constexpr int kDesignWidth = 6135;
inline constexpr int kDesignHeight = 7605;
// Twips per device-independent pixel.
inline constexpr int kTwipsPerPixel = 15;

enum class WindowState { kNormal, kMinimized, kMaximized };

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // Any close request from outside the core (close box, window system). True when accepted.
  virtual bool OnCloseRequest() = 0;
  virtual void OnResize() = 0;  // size or state changed
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void SetListener(WindowListener* listener) = 0;
  virtual WindowState State() const = 0;
  virtual void SetState(WindowState state) = 0;  // reports OnResize when the state changes
  virtual bool Visible() const = 0;
  virtual void SetVisible(bool visible) = 0;
  // The window's place in its normal state, also while it is minimised or hidden.
  virtual int Left() const = 0;
  virtual int Top() const = 0;
  virtual void Move(int left, int top) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void Resize(int width, int height) = 0;
  virtual void SetFocus() = 0;
  virtual void SetTopmost(bool topmost) = 0;  // above all ordinary windows, or among them
  // Asks the window to close the way its close box does (OnCloseRequest decides).
  virtual void RequestClose() = 0;
  // Shows the window that reads the history files back, beside this one, and brings it up.
  virtual void ShowHistory() = 0;
};

}  // namespace vel
