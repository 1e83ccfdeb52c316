/*
 * Sets up the settings dialog's controls in their starting state: six tab captions, the about
 * page, network defaults, sound file names and the check box captions. Check boxes get their
 * captions by named index into the Check array. AllControls flattens every control for the
 * toolkit, listing Tabs from index 0 but Check from index 1.
 */
#include "form/settings_dialog_controls.h"

#include <string_view>
#include <utility>

#include "text/ansi.h"

namespace vel {

// Tabs are made as labels, six to match the captions below; Check has 18 slots.
SettingsDialog::SettingsDialog()
    : Tabs(MakeControlArray<6>("SSTab1", ControlKind::kLabel)),
      Check(MakeControlArray<18>("Check", ControlKind::kCheckBox)) {
  // The order here is the Tabs index order, and the loop reads tabs[i] for each of Tabs.size()
  // slots, so both must hold six entries.
  const std::string_view tabs[] = {"О программе"_ansi, "Сеть"_ansi, "Всплывание"_ansi,
                                   "SystemTray",       "Звук"_ansi, "Параметры"_ansi};
  for (std::size_t i = 0; i < Tabs.size(); ++i) Tabs[i].SetText(tabs[i]);
  lblDescription.SetText("Это программа сделана специально для школы."_ansi);
  Label2.SetText("С её помощью можно легко общаться по сети."_ansi);
  lblAutor.SetText("Сделано командой Vel VY Chatwick для школьных и офисных сетей."_ansi);
  FramePhrase.SetText("Фраза дня"_ansi);
  FrameContact.SetText("Пишите мне"_ansi);
  Text1.SetText("chatwick@school.example");
  Text2.SetText("Команда Vel VY Chatwick"_ansi);
  Label1.SetText("Запусков: 0"_ansi);
  cmdOK.SetText("ОК"_ansi);

  FrameNetwork.SetText("Настройки сети"_ansi);
  LabelSerName.SetText("Имя  сервера-------------------------->"_ansi);
  // Server name and ports start as text; the ports are digits in a text box (3018 for the server,
  // 3030 for fast messages).
  SerName.SetText("vy");
  LabelSerPort.SetText("Порт сервера------------------------->"_ansi);
  SerPort.SetText("3018");
  LabelText5.SetText("Порт быстрых сообщений------->"_ansi);
  Text5.SetText("3030");
  LabelText5Note.SetText("Новый порт быстрых сообщений начнёт действовать при следующем запуске программы."_ansi);
  CheckDesktopNotify.SetText("Уведомлять на рабочем столе"_ansi);
  Label7.SetText("Чёрный список. Сообщения от людей с этими никами приниматься не будут."_ansi);
  // Kept as a string member, not a Control, so it never appears in AllControls.
  tool_tip_Label7 = " Если немного поколдовать с двоеточиями, то можно исключать как ники, так и сетевые имена."
                    " Адрес в списке (например, 10.0.5.7 или целая сеть 10.0.5.0/24) блокирует в прямом"
                    " общении всё, что прислано с этого компьютера."_ansi_string;
  Command1.SetText("Добавить в список"_ansi);
  Command2.SetText("Удалить из списка"_ansi);
  CommandFind.SetText("Найти"_ansi);
  LabelRooms.SetText("Комнаты в сети"_ansi);
  CheckShowToNeighbours.SetText("Показывать меня соседям"_ansi);

  FrameMain.SetText("Основные настройки"_ansi);
  FrameExtra.SetText("Дополнительные возможности"_ansi);
  FrameTray.SetText("Иконка в SystemTray"_ansi);
  FrameCome.SetText("При получении сообщений"_ansi);
  FrameKey.SetText("При написании сообщения"_ansi);
  FrameStart.SetText("Настройки запуска/выключения и ЛОГов"_ansi);
  // Text3 and Text4 start with WAV file names given without a directory.
  Text3.SetText("Send.wav");
  Text4.SetText("Press.wav");

  // Seventeen pairs for eighteen slots; a Check slot named by no constant here keeps whatever
  // MakeControlArray gave it. kCheckWillComeSound and kCheckWillKeySound share the same caption.
  const std::pair<int, std::string_view> captions[] = {
      {kCheckWillSound, "Проигрывать стандартный звук Windows"_ansi},
      {kCheckMesPopUp, "Всплывать при получении сообщений"_ansi},
      {kCheckMesTopAll, "Помещать программу поверх всех окон"_ansi},
      {kCheckAllowClose, "Разрешать выключение программы"_ansi},
      {kCheckSavePhaseToFile, "Сохранять текст разговора в файл"_ansi},
      {kCheckDoRunLog, "Вести журнал запусков программы"_ansi},
      {kCheckFastPhaseNow, "Сразу посылать быстрые сообщения"_ansi},
      {kCheckMesPopUpAfterConnect, "Всплывать после установки соединения"_ansi},
      {kCheckMesPopUpAfterNew, "Всплывать при подключении нового человека"_ansi},
      {kCheckMesPopUpOnlyPrivate, "Всплывать только при приватных сообщениях"_ansi},
      {kCheckWillComeSound, "Проигрывать звук из внешнего WAV файла"_ansi},
      {kCheckWillKeySound, "Проигрывать звук из внешнего WAV файла"_ansi},
      {kCheckShowTrayIcon, "Помещать иконку в SystemTray при сворачивании"_ansi},
      {kCheckAlwaysShowTrayIcon, "Всегда показывать иконку в SystemTray"_ansi},
      {kCheckStartHidden, "Запускать программу свёрнутой в SystemTray"_ansi},
      {kCheckFlashTrayIcon, "Если всплывание отключено, то иконка будет мигать"_ansi},
      {kCheckAllowMultiLoad, "Разрешать запуск нескольких Chatwick'ов одновременно"_ansi},
  };
  // Each constant is used directly as an index, so every one must be below Check.size(), which is
  // 18.
  for (const auto& [number, caption] : captions) Check[static_cast<std::size_t>(number)].SetText(caption);
}

std::vector<Control*> SettingsDialog::AllControls() {
  // Fixed controls first, in this order; the arrays and the later additions follow.
  std::vector<Control*> all = {&Caption,     &lblTitle,     &lblVersion, &lblDescription, &Label2,
                               &lblAutor,    &FramePhrase,  &Label3,     &FrameContact,   &Text1,
                               &Text2,       &Label1,       &cmdOK,      &FrameNetwork,   &LabelSerName,
                               &SerName,     &LabelSerPort, &SerPort,    &LabelText5,     &Text5,
                               &Label7,      &Text6,        &List1,      &Command1,       &Command2,
                               &FrameMain,   &FrameExtra,   &FrameTray,  &FrameCome,      &FrameKey,
                               &FrameStart,  &Text3,        &Text4};
  // All six tabs are listed, index 0 included.
  for (Control& t : Tabs) all.push_back(&t);
  // Starts at 1, so Check[0] is not listed.
  for (std::size_t i = 1; i < Check.size(); ++i) all.push_back(&Check[i]);
  all.push_back(&CheckDesktopNotify);
  all.push_back(&LabelText5Note);
  // These four come last, after CheckDesktopNotify and LabelText5Note.
  for (Control* c : {&CommandFind, &LabelRooms, &ListRooms, &CheckShowToNeighbours}) all.push_back(c);
  return all;
}

}  // namespace vel
