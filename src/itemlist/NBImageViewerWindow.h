// SPDX-License-Identifier: MIT
// The floating panel that shows one downloaded picture of the item list: fit
// to the screen's free area (never enlarged) or at actual size (scrollable by
// wheel and drag, its edges never moving inside the area), centred on the
// screen, with a 40-point bar of four buttons under it: previous, next,
// actual size and download. Left and Right step through the pictures of the
// grid row (the list controller decides), Space, a click on the picture in
// fit mode or losing the focus fades the panel out (NBWindowFadeAnimation).
// The picture is drawn by an NBImageViewerLayer inside a clipping layer.
//
// Main thread only. The panel does not own its list controller, which must
// clear itself (setListController(nullptr)) before it goes away.
#pragma once

#include "Responder.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

class Layer;
class NBImageViewerLayer;
class ZCButtonLayer;
class ZCResponderLayerHostingView;

class NBImageViewerWindow : public QWidget, public Responder {
public:
    // What the panel's buttons and arrow keys ask of the item list.
    class ListController {
    public:
        virtual ~ListController() = default;
        virtual void imageViewerPrevious() = 0;
        virtual void imageViewerNext() = 0;
        virtual void imageViewerDownload() = 0;
        virtual bool canShowPreviousImage() = 0;
        virtual bool canShowNextImage() = 0;
        virtual bool canDownloadImage() = 0;
    };
    static constexpr double kBarHeight = 40;
    static constexpr double kMinimumWidth = 160;

    explicit NBImageViewerWindow(QWidget* parent = nullptr);
    ~NBImageViewerWindow() override;

    ListController* listController() const { return m_listController; }
    void setListController(ListController* controller) { m_listController = controller; }

    // Shows the picture in fit mode (slowly: a slower resize animation).
    void showImage(const QImage& image, bool slowly, bool animate);
    void sizeImageWithAnimation(bool animate);
    void layoutBar();
    void toggleFullSize();
    void scrollImageBy(double dx, double dy);
    // Fades out, closes and drops the picture.
    void fadeOut();
    void setFadeDuration(double seconds) { m_fadeDuration = seconds; }

    const QImage& image() const { return m_image; }
    bool isFullSize() const { return m_isFullSize; }
    // The screen's free area the panel is fitted into; the primary screen's
    // available area unless set (tests).
    QRect visibleScreenFrame() const;
    void setVisibleScreenFrame(std::optional<QRect> frame) { m_screenFrame = frame; }
    // The panel's content rectangle last chosen (screen coordinates).
    QRect contentRect() const { return m_contentRect; }

    Layer& scrollLayer() const { return *m_scrollLayer; }
    NBImageViewerLayer* imageLayer() const { return m_imageLayer.get(); }
    ZCButtonLayer& previousButton() const { return *m_prevButton; }
    ZCButtonLayer& nextButton() const { return *m_nextButton; }
    ZCButtonLayer& fullSizeButton() const { return *m_fullSizeButton; }
    ZCButtonLayer& downloadButton() const { return *m_downloadButton; }
    ZCResponderLayerHostingView& hostingView() const { return *m_host; }

    // Responder: the buttons' actions.
    bool implements(Action action) const override;
    void perform(Action action, void* sender) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QSizeF imagePointSize() const;

    ListController* m_listController = nullptr;
    ZCResponderLayerHostingView* m_host = nullptr;
    std::shared_ptr<Layer> m_scrollLayer;
    std::shared_ptr<NBImageViewerLayer> m_imageLayer;
    QImage m_image;
    std::shared_ptr<ZCButtonLayer> m_prevButton, m_nextButton, m_fullSizeButton, m_downloadButton;
    bool m_slow = false;
    bool m_isFullSize = false;
    bool m_fading = false;
    double m_fadeDuration = 0.25;
    std::optional<QRect> m_screenFrame;
    QRect m_contentRect;
    QPointF m_lastDrag;
};
