#pragma once
// The chat program's object (TessanChatAuto.Chat) reached over the automation bus: made at
// login without holding up the terminal (the program is started when nothing serves it), and
// shown from the menu.

#include <QObject>

#include <cstdint>

#include "bus/Bus.h"
#include "termdata/MainDataModule.h"

class TBusChatObject : public QObject, public termdata::IChatObject {
public:
    TBusChatObject();
    ~TBusChatObject() override;

    // Connects in the background; the object is made once the program answers.
    void Create() override;
    bool Created() const override { return object_ != 0; }
    // Makes the object first when it is not there yet (waiting for the program), then shows.
    void Show() override;

private:
    bus::TServiceStart start() const;
    void makeObject();

    bus::TBusClient client_;
    std::uint32_t object_ = 0;
};
